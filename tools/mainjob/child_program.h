#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace z5::mainjob {

// A program this run starts and, unless it is let go, stops again.
//
// Life cycle: Start spawns the program in a session of its own (so a Ctrl-C at the terminal reaches
// this run, which stops its children in order, and a program that is let go outlives it), with the
// environment of this process changed by `environment` (an empty value removes the variable) and its
// standard output and error appended to `logFile`. Stop sends SIGTERM and waits; LetGo leaves the
// program running. The destructor stops a program that was neither stopped nor let go.
//
// Threads: one thread uses an object.
//
//   TChildProgram service("/usr/bin/prog", {"serve"}, {{"windir", folder}}, folder + "prog.log");
//   service.Start();
//   if (!service.Stop(std::chrono::seconds(10))) ...  // it had to be killed
class TChildProgram {
 public:
  using Environment = std::map<std::string, std::string>;

  TChildProgram(std::string program, std::vector<std::string> args, Environment environment,
                std::string logFile);
  ~TChildProgram();
  TChildProgram(const TChildProgram&) = delete;
  TChildProgram& operator=(const TChildProgram&) = delete;

  // Raises std::runtime_error when the program cannot be started.
  void Start();
  // Starts the program with its standard output on a pipe and answers its first line (empty when the
  // program ended or said nothing within `timeout`). For programs that say one line there and then
  // write only to standard error (to `logFile`): the pipe is closed after that line.
  std::string StartAndReadFirstLine(std::chrono::milliseconds timeout);

  pid_t Pid() const { return pid_; }
  const std::string& Program() const { return program_; }
  bool Running();
  // Its exit status once it has ended by itself, else none.
  std::optional<int> ExitStatus();

  // SIGTERM, then up to `grace` for the program to end; SIGKILL after that. Answers whether it ended
  // by itself.
  bool Stop(std::chrono::milliseconds grace);
  void LetGo() { pid_ = -1; }

 private:
  void Spawn(int stdoutFd);
  void Reap(int status);

  std::string program_;
  std::vector<std::string> args_;
  Environment environment_;
  std::string logFile_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// Runs a program to its end with the given environment changes; answers its exit status (-1 when it
// did not exit normally) and, in `output`, what it wrote on standard output.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const TChildProgram::Environment& environment, std::string* output = nullptr);

}  // namespace z5::mainjob
