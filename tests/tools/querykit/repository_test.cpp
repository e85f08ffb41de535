// Bringing the query repository up to date, and what the runner says is installed.
#include <httplib.h>

#include <thread>

#include "runner_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"

namespace cvqk::testing {
namespace {

// A repository document with one query; `sql` and `extra` (more <Query> elements) vary it.
std::string Document(const std::string& sql, const std::string& extra = "",
                     const std::string& head = R"(name="Audit Extras" version="2.1" date="2026-11-20")") {
  // The document holds one query that declares "Audit Date". `head` replaces the root's attributes
  // so that cases can drop or spoil the version and date. `extra` goes after the first query and
  // inside the root.
  return "<QueryRepository " + head + R"(>
  <Query guid="{3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}" title="Registered patients">
    <Parameter name="Audit Date"/>
    <SQL><![CDATA[)" + sql + R"(]]></SQL>
  </Query>)" + extra + "\n</QueryRepository>\n";
}
// :Audit_Date is the SQL name of the declared "Audit Date" parameter.
const std::string kGoodSql = "SELECT count(*) AS patients FROM registrations WHERE registered_on <= :Audit_Date";
// This must equal the guid that Document writes for its first query.
constexpr char kExtrasQuery[] = "{3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}";

using Documents = std::map<std::string, std::string>;

// Serves repository documents on a free loopback port for the length of one test; a document
// "redirect:<url>" sends the client there instead.
class RepositoryServer {
 public:
  explicit RepositoryServer(Documents documents) : documents_(std::move(documents)) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // The lookup uses the request path exactly; any path not in the map answers 404.
      const auto found = documents_.find(request.path);
      if (found != documents_.end() && found->second.rfind("redirect:", 0) == 0) {
        response.set_redirect(found->second.substr(9));
        return;
      }
      if (found == documents_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/xml");
    });
    // bind_to_any_port picks a free port before the thread starts, so Url is valid as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waiting until the server runs keeps the first request from finding nothing listening.
    z5::testing::WaitUntil([this] { return server_.is_running(); });
  }
  ~RepositoryServer() {
    // stop must come before join; otherwise listen_after_bind never returns.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  Documents documents_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

TEST_F(RunnerTest, ARepositoryFromAFileOrAUrlIsInstalledBesideTheStarter) {
  ASSERT_TRUE(Login("A81001").ok);
  WriteFile(suite_.Path("extras.xml"), Document(kGoodSql));
  const TAnswer fromFile = UpdateRepository("", suite_.Path("extras.xml"));
  EXPECT_TRUE(fromFile.ok) << fromFile.text;
  EXPECT_EQ(fromFile.code, 0);
  // The name is matched without regard to case, so "audit extras" finds "Audit Extras"; the second
  // text is empty when something was found.
  auto [info, none] = RepositoryInfo("audit extras");
  // Only the part before ";Installed=" is compared, because the rest records when the repository
  // was installed.
  EXPECT_EQ(info.substr(0, info.find(";Installed=")), "Name=Audit Extras;Version=2.1;Queries=1;Date=2026-11-20");
  EXPECT_EQ(none, "");
  ASSERT_TRUE(RunQuery(kExtrasQuery, std::vector{Element("Audit Date", "Date", "20261201")}));
  // The first CSV row is the header, named by the SQL's column alias.
  EXPECT_EQ(ParseCsv(ReadFile(OutputFile(kExtrasQuery)))[0], std::vector<std::string>{"patients"});

  // A newer version from a URL, installed under the name the caller gives.
  RepositoryServer server(Documents{{"/repo/extras.xml", Document(kGoodSql + " AND deregistered_on IS NULL", "",
                                                         R"(name="Audit Extras" version="2.2" date="2026-12-02")")}});
  // The name given picks the installed repository to replace; the version goes from 2.1 to 2.2,
  // and Queries stays 1.
  EXPECT_TRUE(UpdateRepository("Audit Extras", server.Url("/repo/extras.xml")).ok);
  std::tie(info, none) = RepositoryInfo("Audit Extras");
  EXPECT_NE(info.find("Version=2.2;Queries=1;Date=2026-12-02"), std::string::npos) << info;

  // Every repository when no name is given; the second text explains an empty first one.
  std::tie(info, none) = RepositoryInfo("");
  // Repositories are joined with " | ", and here Audit Extras comes before the starter.
  EXPECT_EQ(info.find("Name=Audit Extras;"), 0u) << info;
  EXPECT_NE(info.find(" | Name=Clinical Audit Starter;Version=1.0;Queries=8;"), std::string::npos) << info;
  EXPECT_EQ(RepositoryInfo("Nothing Like It"), std::make_pair(std::string(), std::string("No repository \"Nothing Like It\" is installed")));
}

// Each refused update must leave the full listing as it was. Codes: 20 for a source that cannot be
// read, 21 for a document that is not a repository, 22 for bad repository fields, and 23 for a
// query whose SQL is refused.
TEST_F(RunnerTest, ARefusedRepositoryReplacesNothing) {
  ASSERT_TRUE(Login("A81001").ok);
  WriteFile(suite_.Path("extras.xml"), Document(kGoodSql));
  ASSERT_TRUE(UpdateRepository("", suite_.Path("extras.xml")).ok);
  // The snapshot includes each Installed= part, so even a reinstall of the same document would
  // change it.
  const auto [before, unused] = RepositoryInfo("");
  WriteFile(suite_.Path("local.xml"), Document(kGoodSql));
  // "/bad.xml" holds an unfinished root element. "/to-file" redirects to a file URL, which the
  // fetch refuses with code 20 and does not follow.
  RepositoryServer server(Documents{{"/bad.xml", "<QueryRepository"}, {"/to-file", "redirect:file://" + suite_.Path("local.xml")}});
  // ClosedPort supplies an origin on which nothing listens.
  const z5::testing::ClosedPort closed;

  // A valid second query; its GUID differs from the first only in its last digit, so the "bad
  // second query" case places the faulty query third.
  const std::string second = R"(
  <Query guid="{3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E70}" title="Second"><SQL>SELECT 1 AS one</SQL></Query>)";
  struct Case {
    const char* name;
    std::string document;  // written to a file, unless `source` is given
    int32_t code;
    std::string text;
    // When set, `source` is passed as is, and `document` is not written.
    std::string source = "";
  };
  const Case cases[] = {
      {"no such file", "", 20, "Cannot read repository " + suite_.Path("none.xml") + ": no such file",
       suite_.Path("none.xml")},
      {"no such URL", "", 20, "Cannot read repository " + server.Url("/none.xml") + ": ", server.Url("/none.xml")},
      {"nobody listening", "", 20, "Cannot read repository http://127.0.0.1:", closed.Origin() + "/r.xml"},
      {"redirected to a file", "", 20, "Cannot read repository " + server.Url("/to-file") + ": ", server.Url("/to-file")},
      {"not a repository", "", 21, "Not a well-formed repository: ", server.Url("/bad.xml")},
      {"other document", "<Queries/>", 21, "Not a query repository: the document is <Queries>"},
      {"no version", Document(kGoodSql, "", R"(name="X" date="2026-01-01")"), 22, "Repository: no version"},
      {"bad date", Document(kGoodSql, "", R"(name="X" version="1" date="01/01/2026")"), 22,
       "Repository: date is not YYYY-MM-DD"},
      {"no such day", Document(kGoodSql, "", R"(name="X" version="1" date="2026-02-29")"), 22,
       "Repository: date is not YYYY-MM-DD"},
      {"bad GUID", Document(kGoodSql, R"(<Query guid="3D9E7C61" title="t"><SQL>SELECT 1</SQL></Query>)"), 22,
       "Query 2: guid is not a GUID in braces"},
      {"GUID twice", Document(kGoodSql, R"(<Query guid="{3d9e7c61-5a4b-4c2d-9e8f-1a2b3c4d5e6f}" title="t"><SQL>SELECT 1</SQL></Query>)"),
       22, "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: the GUID is used twice"},
      {"no queries", R"(<QueryRepository name="X" version="1" date="2026-01-01"/>)", 22, "Repository: no queries"},
      {"unknown column", Document("SELECT blood_group FROM patients"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: SQL does not prepare: no such column: blood_group"},
      {"deletes", Document("DELETE FROM patients"), 23, "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: the SQL writes"},
      {"updates in a CTE", Document("WITH x AS (SELECT 1) UPDATE patients SET sex = 'F'"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: the SQL writes"},
      {"two statements", Document("SELECT 1 AS a; DELETE FROM patients"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: more than one statement"},
      {"attaches", Document("ATTACH DATABASE 'x.db' AS x"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: the SQL answers no columns"},
      {"pragma", Document("PRAGMA table_info(patients)"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F} does more than read: SQL does not prepare: not authorized"},
      {"undeclared parameter", Document("SELECT :Practice AS p"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: parameter :Practice is not declared"},
      {"numbered parameter", Document("SELECT ? AS p"), 23,
       "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E6F}: a parameter without a name"},
      {"bad second query", Document(kGoodSql, second + R"(<Query guid="{3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E71}" title="t"><SQL>DROP TABLE patients</SQL></Query>)"),
       23, "Query {3D9E7C61-5A4B-4C2D-9E8F-1A2B3C4D5E71}: the SQL writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = c.source;
    // Cases without a source write their document to candidate.xml, which each such case
    // overwrites.
    if (source.empty()) {
      source = suite_.Path("candidate.xml");
      WriteFile(source, c.document);
    }
    // Every attempt names "Audit Extras", so an update that got through would replace the
    // installed repository and change the snapshot.
    const TAnswer answer = UpdateRepository("Audit Extras", source);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text.substr(0, c.text.size()), c.text) << answer.text;
    EXPECT_EQ(RepositoryInfo("").first, before);
  }
  // The query installed before all the refusals still runs.
  ASSERT_TRUE(RunQuery(kExtrasQuery, std::vector{Element("Audit Date", "Date", "20261201")}));
}

}  // namespace
}  // namespace cvqk::testing
