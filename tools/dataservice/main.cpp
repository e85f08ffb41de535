// z5-dataservice: the reference data service, the other end of the data client's wire.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/service/channel_envelope.h"
#include "client/service/deployment_settings.h"
#include "client/service/server_result.h"
#include "platform/date_time.h"
#include "tools/dataservice/bare_file_name.h"
#include "tools/dataservice/data_service_handler.h"
#include "tools/dataservice/data_store.h"
#include "tools/dataservice/http_front.h"

namespace ds = z5::dataservice;

namespace {

// Parses the command line into exactly one subcommand and carries it out against a store folder.
// serve turns its options into TServeOptions, with the OP=VALUE pairs going into the fail and
// httpError maps. It then opens the store, wires a handler to it and blocks in Serve, whose result
// becomes the exit status. The other subcommands open the same store and do one piece of work
// each: set an account, queue an event, print received events or copy a file into the published
// files folder. kOperations is the list of names accepted as OP by every option keyed by
// operation.
const std::vector<std::string> kOperations = {"Login",    "Logout",   "GetEvents",
                                              "PutEvents", "Download", "Upload"};

// Splits at the first '=', so the value may hold more of them: "Upload=srError=x" gives ("Upload",
// "srError=x"). Throws a ValidationError naming `option` when there is no '=' or the part before
// it is not in kOperations. An empty value such as "Login=" passes.
std::pair<std::string, std::string> SplitAssignment(const std::string& text,
                                                    const std::string& option) {
  const auto equals = text.find('=');
  // With no '=', substr(0, npos) takes the whole text; the check below rejects that case anyway.
  const std::string operation = text.substr(0, equals);
  if (equals == std::string::npos ||
      std::find(kOperations.begin(), kOperations.end(), operation) == kOperations.end()) {
    throw CLI::ValidationError(option, "expected OP=VALUE with OP one of Login, Logout, "
                                       "GetEvents, PutEvents, Download, Upload: " + text);
  }
  return {operation, text.substr(equals + 1)};
}

// One line per event: fields separated by tabs; tabs and line breaks inside a field become blanks
// so that every event stays on its line.
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void PrintReceived(const std::vector<ds::TReceivedEvent>& received) {
  for (const ds::TReceivedEvent& r : received) {
    std::string params;
    // Parameters are joined with '|' and the joined string then goes through Field. An empty Param
    // list leaves the last column empty.
    for (std::size_t i = 0; i < r.Event.Param.size(); ++i) {
      if (i > 0) params += '|';
      params += r.Event.Param[i];
    }
    // Columns are practice, ID, category, mode, title, data and parameters; EventTime and GUID are
    // not printed.
    std::cout << Field(r.Practice) << '\t' << r.Event.ID << '\t' << r.Event.Category << '\t'
              << r.Event.Mode << '\t' << Field(r.Event.Title) << '\t' << Field(r.Event.Data)
              << '\t' << Field(params) << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"z5-dataservice: the reference data service for the Z5 data client"};
  app.require_subcommand(1);
  // The key and token default to the shipped deployment settings, so serve without --key or
  // --token speaks with those.
  const z5::TDeploymentSettings shipped;

  // Every subcommand requires --store into this one variable; only the chosen subcommand fills it.
  std::string store;
  auto* serve = app.add_subcommand("serve", "Serve the data service over HTTP");
  ds::TServeOptions serveOptions;
  std::string keyHex = shipped.ChannelKey;
  std::string token = shipped.MessageToken;
  std::vector<std::string> fails, httpErrors;
  serve->add_option("--store", store, "Store folder")->required();
  serve->add_option("--listen", serveOptions.listen, "Address to listen on")->capture_default_str();
  serve->add_option("--port", serveOptions.port, "Port; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  serve->add_option("--workers", serveOptions.workers,
                    "Most requests handled at once (each open connection holds one worker)")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  serve->add_option("--key", keyHex, "Channel key, 32 hexadecimal digits");
  auto* tlsCert = serve->add_option("--tls-cert", serveOptions.tlsCertificate,
                                    "Serve https with this PEM certificate (intermediates after it)");
  auto* tlsKey = serve->add_option("--tls-key", serveOptions.tlsKey,
                                   "PEM private key of the --tls-cert certificate");
  // Needed both ways: giving only one of --tls-cert and --tls-key fails parsing before anything
  // runs.
  tlsCert->needs(tlsKey);
  tlsKey->needs(tlsCert);
  serve->add_option("--token", token, "Message token");
  serve->add_option("--fail", fails,
                    "OP=RESULT: answer OP with RESULT (a result name such as srError, any other "
                    "name, or: fault, no-result, garbage, not-a-message)");
  serve->add_option("--http-error", httpErrors, "OP=STATUS: answer OP with that HTTP status");
  serve->add_option("--stall", serveOptions.stall,
                    "OP: read OP's requests and never answer them (until the service stops)")
      ->check(CLI::IsMember(kOperations));
  serve->add_option("--inflate-bomb", serveOptions.inflateBomb,
                    "OP: answer OP with a message that inflates past the 64 MiB limit")
      ->check(CLI::IsMember(kOperations));
  // Left unset, resetUploadAfter keeps its default of -1 (never cut off); the check only applies
  // to a given value.
  serve->add_option("--reset-upload-after", serveOptions.resetUploadAfter,
                    "N: store every Upload block, but cut off the answer and close the "
                    "connection for every Upload call after the first N")
      ->check(CLI::NonNegativeNumber);
  ds::TLoginAnswer loginAnswer;
  serve->add_option("--issue-login", loginAnswer.Login, "User name to hand out in login answers");
  serve->add_option("--issue-pass", loginAnswer.Pass, "Password to hand out in login answers");
  serve->add_option("--issue-clientid", loginAnswer.ClientID,
                    "Practice code to hand out in login answers");
  serve->add_option("--session-guid", loginAnswer.Guid,
                    "Answer every login with this Client GUID instead of a new session");

  auto* account = app.add_subcommand("account", "Add an account or change its password");
  std::string username, password;
  account->add_option("--store", store, "Store folder")->required();
  account->add_option("--username", username, "User name")->required();
  account->add_option("--password", password, "Password")->required();

  auto* enqueue = app.add_subcommand("enqueue", "Queue an event for a practice; prints its ID");
  std::string practice, title, data, guid;
  int category = 0, mode = 0;
  std::vector<std::string> params;
  bool atLogin = false;
  enqueue->add_option("--store", store, "Store folder")->required();
  enqueue->add_option("--practice", practice, "Practice code")->required();
  enqueue->add_option("--category", category, "Event category (1 Report, 2 Command, 3 Config)")
      ->required();
  enqueue->add_option("--title", title, "Title")->required();
  enqueue->add_option("--data", data, "Data");
  enqueue->add_option("--mode", mode, "Mode");
  enqueue->add_option("--guid", guid, "GUID in registry form");
  enqueue->add_option("--param", params, "Parameter (repeatable)");
  enqueue->add_flag("--at-login", atLogin, "Hand it out with the next login answer");

  auto* received = app.add_subcommand("received", "Print the events practices delivered");
  std::optional<std::string> receivedPractice;
  received->add_option("--store", store, "Store folder")->required();
  received->add_option("--practice", receivedPractice, "Only this practice");

  auto* publish = app.add_subcommand(
      "publish", "Offer a file for Download, and for GET at /z5/files/NAME of the service");
  std::string file, publishAs;
  publish->add_option("--store", store, "Store folder")->required();
  publish->add_option("FILE", file, "File to publish")->required()->check(CLI::ExistingFile);
  publish->add_option("--as", publishAs, "Name to publish it under");

  // Returns from main on a parse error or --help, before any store is opened.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*serve) {
      // Errors here and below are caught at the end of main: CLI errors exit through CLI11, others
      // print one line and return 1.
      serveOptions.key = z5::ParseChannelKey(keyHex);
      for (const std::string& f : fails) {
        auto [op, result] = SplitAssignment(f, "--fail");
        serveOptions.fail[op] = result;
      }
      for (const std::string& h : httpErrors) {
        auto [op, status] = SplitAssignment(h, "--http-error");
        // std::stoi reads leading digits, so "503x" gives 503. A non-numeric status throws and is
        // reported as a plain error; only 100 to 599 is kept.
        const int code = std::stoi(status);
        if (code < 100 || code > 599) throw CLI::ValidationError("--http-error", status);
        serveOptions.httpError[op] = code;
      }
      // The store is opened only after all options have been checked. Its files folder is handed
      // to Serve so that GET at kFilesPath serves what publish copied there.
      ds::TDataStore dataStore(store);
      serveOptions.filesFolder = dataStore.FilesFolder();
      ds::TDataServiceHandler handler(dataStore, token, serveOptions.fail);
      handler.SetLoginAnswer(loginAnswer);
      // Serve blocks until a stop signal; dataStore and handler live on this stack frame for that
      // whole time.
      return ds::Serve(handler, serveOptions);
    }

    ds::TDataStore dataStore(store);
    if (*account) {
      dataStore.SetAccount(username, password);
    } else if (*enqueue) {
      // Registry form is braces around 8-4-4-4-12 hexadecimal digits, e.g.
      // {01234567-89ab-cdef-0123-456789abcdef}. An empty --guid skips the check.
      if (!guid.empty() &&
          !std::regex_match(guid, std::regex(R"(\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\})"))) {
        throw std::runtime_error("--guid must be a GUID in registry form: " + guid);
      }
      ds::TStoredEvent event;
      // The time is taken when the command runs. event.ID stays 0; the ID printed below is the one
      // Enqueue returns.
      event.EventTime = z5::platform::Now();
      event.Category = category;
      event.Mode = mode;
      event.Title = title;
      event.Data = data;
      event.GUID = guid;
      event.Param = params;
      std::cout << dataStore.Enqueue(practice, event, atLogin) << '\n';
    } else if (*received) {
      PrintReceived(dataStore.Received(receivedPractice));
    } else if (*publish) {
      // Without --as, the file's own name is used: "/tmp/a/report.pdf" is published as
      // "report.pdf".
      const std::string name =
          publishAs.empty() ? std::filesystem::path(file).filename().string() : publishAs;
      // A name that is not bare is refused, so the copy cannot land outside the files folder.
      if (!ds::IsBareFileName(name)) {
        throw std::runtime_error("A published name must be a bare file name: " + name);
      }
      // Publishing under a name already taken replaces the earlier file.
      std::filesystem::copy_file(file, std::filesystem::path(dataStore.FilesFolder()) / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  } catch (const CLI::Error& e) {
    // Reached by ValidationErrors from SplitAssignment and the status check; app.exit prints the
    // message and returns CLI11's exit code.
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "z5-dataservice: %s\n", e.what());
    return 1;
  }
  return 0;
}
