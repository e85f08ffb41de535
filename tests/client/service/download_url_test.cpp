/*
 * Checks DownloadURL(file, url[, practice folder]), which fetches a URL into a file. It returns
 * empty text on success, or the error's type name and message. LoopbackServer runs a cpp-httplib
 * server on a loopback port in its own thread. Its handlers serve a fixed binary body, an empty
 * body, a redirect, a 404 page and requests made to it as a proxy, recording the User-Agent and
 * proxied Host for checks. The fixture allows plain http and clears all proxy variables, so only
 * the proxy test routes through one. A failed open, a refused scheme or a broken transfer leave an
 * existing file as it was.
 */
#include "client/service/download_url.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/plain_http.h"
#include "tests/support/temp_folder.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

using z5::testing::ReadWholeFile;
using z5::testing::TempFolder;

// A real HTTP server on a free loopback port, for the length of one test.
class LoopbackServer {
 public:
  LoopbackServer() {
    // The handler runs on the server thread; the test reads agent_ only after DownloadURL has
    // returned.
    server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      agent_ = req.get_header_value("User-Agent");
      res.set_content(Body(), "application/octet-stream");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    // The answer redirects to /file, so downloading /moved must follow it to get the same body.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>error page</html>", "text/html");
    });
    // As a proxy, the server is asked for absolute URLs of other hosts.
    server_.Get(R"(http://z5-proxied\.invalid/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      proxiedHost_ = req.get_header_value("Host");
      res.set_content("through the proxy", "text/plain");
    });
    // Picks a free port on the loopback address and binds it before the listening loop starts on
    // the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    z5::testing::WaitUntil([this] { return server_.is_running(); });
  }
  ~LoopbackServer() {
    // stop ends the loop in listen_after_bind, which lets join return.
    server_.stop();
    thread_.join();
  }

  static std::string Body() {
    // Bytes i % 253 repeat values 0 to 252, NUL included, so a copy that drops, reorders or stops
    // at a zero byte compares unequal.
    std::string body(5000, '\0');  // several chunks and a ragged last one
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 253);
    return body;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  const std::string& agent() const { return agent_; }
  const std::string& proxiedHost() const { return proxiedHost_; }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::string agent_;
  std::string proxiedHost_;
};

class DownloadURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plain http is allowed through the deployment file in windows_.path(), the file the
    // refused-scheme message below names.
    z5::testing::AllowPlainHttp(windows_.path());  // the loopback server speaks plain http
    // Proxy variables from the calling shell would send the loopback requests elsewhere. Both
    // spellings are cleared because either may be read.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }

  // Members are destroyed in reverse order, so the server stops before the two folders are
  // removed.
  z5::testing::ScopedWindowsFolder windows_;
  TempFolder temp_;
  LoopbackServer server_;
};

TEST_F(DownloadURLTest, SavesTheDocumentAsTheClient) {
  const std::string file = temp_ / "download.bin";
  // Empty text means success, and the server saw the client's own User-Agent.
  EXPECT_EQ(DownloadURL(file, server_.Url("/file")), "");
  EXPECT_EQ(ReadWholeFile(file), LoopbackServer::Body());
  EXPECT_EQ(server_.agent(), "Z5DataClient");

  EXPECT_EQ(DownloadURL(file, server_.Url("/moved")), "");
  EXPECT_EQ(ReadWholeFile(file), LoopbackServer::Body());

  // An empty body still leaves the file in place, emptied rather than holding the earlier body.
  EXPECT_EQ(DownloadURL(file, server_.Url("/empty")), "");  // emptied
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadWholeFile(file), "");
}

TEST_F(DownloadURLTest, AUrlThatDoesNotOpenLeavesTheFileAlone) {
  const std::string file = temp_ / "kept.bin";
  std::ofstream(file) << "previous content";
  // Nothing listens at this origin, so the connection fails outright. /missing connects but
  // answers 404; both give the same message.
  const z5::testing::ClosedPort nobody;
  const std::string unreachable = nobody.Origin() + "/file";
  for (const std::string& url : {server_.Url("/missing"), unreachable}) {
    EXPECT_EQ(DownloadURL(file, url), "EZ5DownloadError: Cannot open URL " + url);
    EXPECT_EQ(ReadWholeFile(file), "previous content") << url;
  }
  const std::string fresh = temp_ / "never.bin";
  EXPECT_EQ(DownloadURL(fresh, server_.Url("/missing")), "EZ5DownloadError: Cannot open URL " + server_.Url("/missing"));
  // A failed open creates no file where none was.
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(DownloadURLTest, OnlyWebUrlsOpen) {
  const std::string secret = temp_ / "local.txt";
  std::ofstream(secret) << "local file";
  const std::string url = "file://" + secret;
  // Only https and http are opened. The message names the refused scheme and where plain http is
  // switched on, and no copy is made.
  EXPECT_EQ(DownloadURL(temp_ / "copy.txt", url),
            "ETransferRefused: Refused to open " + url + ": its scheme \"file\" is not allowed; only https:// and "
            "http:// are opened ([Deployment] AllowPlainHttp=1 in " + windows_.path() + "Z5Deploy.INI)");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "copy.txt"));
}

TEST_F(DownloadURLTest, ATargetThatCannotBeCreatedIsReported) {
  const std::string file = temp_ / "no/such/folder/file.bin";
  // The message quotes the path and gives the system's reason for the missing parent folders.
  EXPECT_EQ(DownloadURL(file, server_.Url("/file")),
            "EFCreateError: Cannot create file \"" + file + "\". No such file or directory");
}

// Another user may plant links in a practice's folders: the download replaces a link in its own
// place, never writing through it, and goes through no linked folder inside the practice folder.
TEST_F(DownloadURLTest, APlantedLinkIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  const std::string victim = temp_ / "victim.txt";
  std::ofstream(victim) << "not yours";
  fs::create_directories(temp_ / "practice/Temp");
  const std::string file = temp_ / "practice/Temp/getfile.bin";
  fs::create_symlink(victim, file);
  // The third argument names the practice folder, given with a trailing slash.
  EXPECT_EQ(DownloadURL(file, server_.Url("/file"), temp_ / "practice/"), "");
  // The link at the target is replaced by a regular file, and the file it pointed to keeps its
  // content.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(ReadWholeFile(file), LoopbackServer::Body());
  EXPECT_EQ(ReadWholeFile(victim), "not yours");

  fs::create_directories(temp_ / "elsewhere");
  fs::create_symlink(temp_ / "elsewhere", temp_ / "practice/Linked");
  const std::string through = temp_ / "practice/Linked/getfile.bin";
  // Linked is a link to a folder inside the practice folder, so creating through it fails with the
  // loop error. The message names the folder reached, the link and the practice folder.
  EXPECT_EQ(DownloadURL(through, server_.Url("/file"), temp_ / "practice/"),
            "EFCreateError: Cannot create file \"" + through + "\". Too many levels of symbolic links (" + through.substr(0, through.rfind('/') + 1) +
                " is reached through the link " + temp_ / "practice/Linked" + " inside " + temp_ / "practice: Too many levels of symbolic links)");
  // Nothing was written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
  // Outside the practice folder the system's links are the system's business.
  EXPECT_EQ(DownloadURL(through, server_.Url("/file")), "");
  // Without a practice folder, the file lands in the folder the link points to.
  EXPECT_EQ(ReadWholeFile(temp_ / "elsewhere/getfile.bin"), LoopbackServer::Body());
}

TEST_F(DownloadURLTest, UsesTheProxyOfTheEnvironment) {
  // The proxy is the loopback server, so a host under .invalid, which never resolves, is reached
  // only through it.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
  const std::string file = temp_ / "proxied.txt";
  EXPECT_EQ(DownloadURL(file, "http://z5-proxied.invalid/doc.txt"), "");
  EXPECT_EQ(ReadWholeFile(file), "through the proxy");
  // The Host header carries the target's name, not the proxy's.
  EXPECT_EQ(server_.proxiedHost(), "z5-proxied.invalid");
}

// An answer of 200 whose body breaks off: the error says the read failed, and the file there before
// stays as it was (a part of the new one never takes its place), with nothing left beside it.
TEST_F(DownloadURLTest, ATransferThatBreaksOffLeavesTheFileAsItWas) {
  // 1500 breaks off mid-body and 0 sends only the headers; both fall short of the promised 4000.
  for (const std::size_t sent : {std::size_t{1500}, std::size_t{0}}) {
    SCOPED_TRACE(sent);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // sin_port is 0, so the system picks the port; getsockname reads back the one it chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // It promises 4000 bytes, sends `sent` and hangs up.
    std::thread peer([listener, sent] {
      const int connection = accept(listener, nullptr, nullptr);
      char request[4096];
      (void)!recv(connection, request, sizeof(request), 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + std::string(sent, 'x');
      (void)!send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(connection);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/big";
    const std::string file = temp_ / "partial.bin";
    std::ofstream(file) << "previous content";
    const std::string error = DownloadURL(file, url);
    // Joined after DownloadURL returns, so the peer has hung up before the checks run.
    peer.join();
    close(listener);
    // Only the start is fixed: the reason inside the parentheses comes from the transfer.
    EXPECT_EQ(error.rfind("EZ5DownloadError: Cannot read URL " + url + " (", 0), 0u) << error;
    EXPECT_EQ(ReadWholeFile(file), "previous content");
    // One entry in the folder shows no partial or temporary file was left beside partial.bin.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), std::filesystem::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace z5
