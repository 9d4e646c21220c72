// corvane-report over the real audit's reports from a small fleet of fixture
// hosts that differ on purpose: one HBA controller below the firmware floor,
// one SSD on the wrong scheduler, one other tuned profile, one other Samba
// build. The JUnit file is checked by xmllint, the Prometheus file by
// promtool and by a real node_exporter scraping it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "report_fixture_fleet.h"

// Declared for the node_exporter spawn, which passes this process's environment on unchanged.
extern char** environ;

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ReportFleetTest : public ::testing::Test {
 protected:
  // The fleet's reports, made once: stor1 to stor4 as table-form report
  // files named after the host, stor5 as the printed JSON document. The
  // fixture hosts share this machine's host name, so stor5's origin_host is
  // set to its name, as its own machine would have written it.
  static void SetUpTestSuite() {
    // Without fixture-host support nothing is built; SetUp then skips each test, and runs_ stays
    // empty so TearDownTestSuite removes nothing.
    if (!FixtureHost::supported()) return;
    char tmpl[] = "/tmp/corvane-report-fleet.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Reports go in runs/ under the mkdtemp directory and each test's out/ sits beside it, so
    // removing the parent (runs_ cut at its last '/') takes both.
    runs_ = std::string(tmpl) + "/runs";
    make_dirs(runs_);
    for (const auto& n : fleet()) {
      FixtureHost host;
      ceph_node(host, n);
      if (n.name != "stor5") {
        ASSERT_EQ(audit_to_table(host, n.name, runs_), "");
      } else {
        // The JSON document is taken from standard output; -o still names a report file.
        RunResult r = host.run({"ceph", "-f", "json", "-o", "x.tsv"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string doc = r.out;
        // Replaces every origin_host value with the node's name. p + 16 is where the value starts,
        // after the 16 characters of "\"origin_host\": \"", and end is its closing quote. The
        // replacement puts a space before the colon, so it no longer matches the search text and
        // the loop ends; later tests search for this spaced form.
        for (std::size_t p; (p = doc.find("\"origin_host\": \"")) != std::string::npos;) {
          std::size_t start = p + 16, end = doc.find('"', start);
          doc.replace(p, end + 1 - p, "\"origin_host\" : \"" + n.name + "\"");
        }
        write_whole(runs_ + "/stor5.json", doc);
      }
    }
  }
  static void TearDownTestSuite() {
    if (!runs_.empty()) remove_tree(runs_.substr(0, runs_.rfind('/')));
  }
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    // out_ is made fresh for each test and removed again in TearDown.
    out_ = runs_ + "/../out";
    make_dirs(out_);
  }
  void TearDown() override {
    if (!out_.empty()) remove_tree(out_);
  }
  // The env list replaces the whole environment: by default only NO_COLOR is set, and callers
  // passing their own list, as the wide terminal view does, run without it. The working directory
  // is the mkdtemp directory.
  static ProgramRun report(std::vector<std::string> args, std::vector<std::string> env = {"NO_COLOR=1"}) {
    args.insert(args.begin(), CORVANE_REPORT_BIN);
    return run_program(args, env, runs_ + "/..", 60);
  }

  static std::string runs_;
  std::string out_;
};

std::string ReportFleetTest::runs_;

// Runs argv with input written into a real pipe as its standard input;
// standard output is returned, standard error left to the test's own.
ProgramRun run_with_pipe(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 file actions give the child
  // its own copies on 0 and 1, which do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {-1, "", "pipe failed"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string env_entry = "NO_COLOR=1";
  char* env[] = {env_entry.data(), nullptr};
  pid_t pid;
  // The program is named by path with no PATH search, and gets only NO_COLOR as its environment.
  int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return {-1, "", "spawn failed"};
  }
  // The writer runs beside the reader so that neither pipe fills up.
  std::thread writer([fd = in[1], &input] {
    // The write end is closed once all input is written or a write fails, which gives the child
    // end of file on standard input.
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::string text;
  char buf[65536];
  // Reads until end of file, which comes once the child and every copy of the write end are gone.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus the signal number, as shells do; standard error is
  // not captured, so err stays empty.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text, ""};
}

TEST_F(ReportFleetTest, StandardInputFromAPipeAndAFifo) {
  const std::string doc = read_whole(runs_ + "/stor5.json");
  // A document of 2 MiB and more crosses the pipe in many reads.
  std::string padded = doc;
  // Padding goes in before the last '}' so the document stays one JSON object; 3 << 20 is 3145728
  // bytes of 'p'.
  padded.insert(padded.rfind('}'), std::string(", \"padding\": \"") + std::string(3 << 20, 'p') + "\"");
  for (const std::string& input : {doc, padded}) {
    ProgramRun piped = run_with_pipe({CORVANE_REPORT_BIN, "-f", "json"}, input);
    ASSERT_EQ(piped.status, 0) << piped.out;
    auto view = nlohmann::json::parse(piped.out);
    EXPECT_EQ(view["hosts"][0]["name"], "stor5") << "standard input names its host by its document";
    // "-" is the file name shown for standard input.
    EXPECT_EQ(view["hosts"][0]["file"], "-");
  }
  std::string fifo = out_ + "/doc.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread
  // while the report reads.
  std::thread writer([&] { write_whole(fifo, doc); });
  // stor5 is all PASS, so even --fail-on fail exits 0.
  ProgramRun r = report({fifo, "--fail-on", "fail"});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("stor5 "));
}

TEST_F(ReportFleetTest, NoNodeSpeaksForAnother) {
  std::string in = out_ + "/run";
  make_dirs(in);
  for (const char* h : {"stor1", "stor2"}) write_whole(in + "/" + std::string(h) + ".tsv", read_whole(runs_ + "/" + h + ".tsv"));
  write_whole(in + "/stor3.error.json", R"({"host": "stor3", "error": "No route to host", "stage": "unreachable"})");
  // A compromised node's document: every check PASS, in the name of stor2
  // and stor3, dated far in the future.
  std::string forged = read_whole(runs_ + "/stor5.json");
  // "\"FAIL\"" and "\"PASS\"" are both 6 characters, so each replace keeps the document's length.
  for (std::size_t p; (p = forged.find("\"FAIL\"")) != std::string::npos;) forged.replace(p, 6, "\"PASS\"");
  // Matches the 23-character spaced form written in SetUpTestSuite and writes the unspaced form,
  // so the loop cannot find its own output again.
  for (std::size_t p; (p = forged.find("\"origin_host\" : \"stor5\"")) != std::string::npos;)
    forged.replace(p, 23, "\"origin_host\": \"stor2\"");
  // 14 is the length of "\"timestamp\": \"", so the first timestamp's four-digit year becomes
  // 2099.
  forged.replace(forged.find("\"timestamp\": \"") + 14, 4, "2099");
  write_whole(in + "/evil.json", forged);
  ProgramRun r = report({in, "-f", "json", "--fail-on", "fail"});
  // Status 1 comes from stor2's own FAIL, which the forged all-PASS document does not override.
  EXPECT_EQ(r.status, 1) << r.err;
  // Hosts are listed by input name: evil, stor1, stor2, stor3. So hosts[0] is evil carrying
  // origin_host stor2, and hosts[3] is the unreachable stor3.
  auto view = nlohmann::json::parse(r.out);
  EXPECT_EQ(view["matrix"]["stor2"]["hba-firmware"], "FAIL") << "stor2's own finding stands";
  EXPECT_FALSE(view["hosts"][3]["not_audited"].is_null()) << view["hosts"][3];
  EXPECT_EQ(view["hosts"][3]["name"], "stor3");
  EXPECT_EQ(view["matrix"]["evil"]["host-identity"], "WARN");
  EXPECT_EQ(view["hosts"][0]["origin_host"], "stor2");
  // Nothing is dropped: the forged document keeps a row of its own as evil instead of replacing
  // stor2's.
  EXPECT_TRUE(view["dropped"].empty());
  // At the WARN level the identity finding fails the gate by itself.
  std::string alone = out_ + "/alone";
  make_dirs(alone);
  write_whole(alone + "/evil.json", forged);
  write_whole(alone + "/stor2.json", read_whole(runs_ + "/stor5.json"));
  // Neither document here holds a FAIL, so exit 1 at --fail-on warn can only come from the
  // identity finding.
  EXPECT_EQ(report({alone, "--fail-on", "warn"}).status, 1);
}

TEST_F(ReportFleetTest, ANewerErrorRecordWinsAndTheGateNeedsSomethingToJudge) {
  // Run directory names sort by time, so newer holds the later record for stor1.
  std::string older = out_ + "/results/20250101T000000Z", newer = out_ + "/results/20250102T000000Z";
  make_dirs(older);
  make_dirs(newer);
  write_whole(older + "/stor1.tsv", read_whole(runs_ + "/stor1.tsv"));
  write_whole(newer + "/stor1.error.json", R"({"host": "stor1", "error": "timed out after 300 s", "stage": "timeout"})");
  // The newer error record replaces the older table report, so stor1 is not audited and that fails
  // the gate.
  ProgramRun r = report({older, newer, "--fail-on", "fail"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("stor1  not audited (timeout): timed out after 300 s"));
  EXPECT_THAT(r.out, HasSubstr("stor1: dropped " + older + "/stor1.tsv (the newer run in " + newer + "/stor1.error.json is shown)"));

  std::string empty = out_ + "/empty";
  make_dirs(empty);
  // A well-formed document whose results list is empty.
  write_whole(out_ + "/none.json", R"({"timestamp": "2025-01-31T09:15:02Z", "results": []})");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{empty, "--fail-on", "fail"}, 1},
      {{empty}, 0},
      {{out_ + "/none.json", "--fail-on", "warn"}, 1},
  };
  // An empty directory fails the gate since there is nothing to judge, yet exits 0 without
  // --fail-on; the empty results list fails even at the WARN level.
  for (const auto& c : cases) EXPECT_EQ(report(c.args).status, c.status) << c.args[0];
}

TEST_F(ReportFleetTest, TerminalViewShowsFindingsAndDrift) {
  ProgramRun r = report({runs_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With NO_COLOR and the default width the checks get short column names C1 to C9, explained in a
  // legend below.
  EXPECT_THAT(r.out, HasSubstr("HOST   C1     C2     C3     C4     C5     C6     C7     C8     C9   \n"
                               "stor1  PASS   PASS   PASS   PASS   PASS   PASS   PASS   PASS   PASS \n"
                               "stor2  PASS   PASS   PASS   PASS   PASS   PASS   FAIL   PASS   PASS \n"
                               "stor3  PASS   PASS   PASS   PASS   WARN   PASS   PASS   PASS   PASS \n"
                               "stor4  WARN   PASS   PASS   PASS   PASS   PASS   PASS   PASS   PASS \n"
                               "stor5  PASS   PASS   PASS   PASS   PASS   PASS   PASS   PASS   PASS \n"));
  EXPECT_THAT(r.out, HasSubstr("C1   ceph-tuned-adm\n"));
  EXPECT_THAT(r.out, HasSubstr("hba-firmware FAIL on 1 host: stor2\n    Controller /c0 firmware: 15.00.00.00\n"));
  EXPECT_THAT(r.out, HasSubstr("disk-io-scheduler WARN on 1 host: stor3\n"));
  EXPECT_THAT(r.out, HasSubstr("ceph-tuned-adm WARN on 1 host: stor4\n"
                               "    Expected tuned profile: `network-latency` but active profile is "
                               "`throughput-performance`\n"));
  // Hosts are grouped by identical output; the group holding one of five hosts is marked minority.
  EXPECT_THAT(r.out, HasSubstr("samba-version\n  4 hosts: stor1, stor2, stor3, stor4\n"
                               "      All 2 Samba packages verified: samba 4.18.6-101.cvn.el9, samba-client-libs "
                               "4.18.6-101.cvn.el9\n  1 host (minority): stor5\n"))
      << "the other Samba build drifts although every node is PASS";
  EXPECT_THAT(r.out, HasSubstr("Hosts            : 5\n"));
  // Four checks drift: hba-firmware, disk-io-scheduler, ceph-tuned-adm and samba-version.
  EXPECT_THAT(r.out, HasSubstr("Drifting checks  : 4\n"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // This env list has no NO_COLOR, and CLICOLOR_FORCE turns colour on though the output is not a
  // terminal; at 300 columns full check ids become the headers.
  ProgramRun wide = report({runs_}, {"COLUMNS=300", "CLICOLOR_FORCE=1"});
  EXPECT_THAT(wide.out, HasSubstr("HOST   ceph-tuned-adm  udev_write_cache_check"));
  // The status padding sits inside the colour codes, before the reset.
  EXPECT_THAT(wide.out, HasSubstr("stor2  \x1b[32mPASS          \x1b[0m"));
}

TEST_F(ReportFleetTest, GateJunitAndPrometheusFiles) {
  std::string junit = out_ + "/fleet.xml", prom = out_ + "/textfile/corvane.prom";
  make_dirs(out_ + "/textfile");
  ProgramRun r = report({runs_, "--fail-on", "fail", "--junit", junit, "--prometheus", prom, "-f", "json"});
  EXPECT_EQ(r.status, 1) << "stor2's FAIL fails the gate\n" << r.err;
  // The JSON summary counts stor2's one FAIL.
  EXPECT_THAT(r.out, HasSubstr("\"fail\": 1,"));

  // --noout only checks that the JUnit file is well-formed XML.
  ProgramRun lint = run_program({"/usr/bin/xmllint", "--noout", junit}, current_environment(), "/");
  EXPECT_EQ(lint.status, 0) << lint.err;
  ProgramRun cases = run_program({"/usr/bin/xmllint", "--xpath", "count(//testsuite[@name='stor2']/testcase/failure)", junit},
                                 current_environment(), "/");
  EXPECT_EQ(cases.out, "1\n");
  ProgramRun skipped = run_program({"/usr/bin/xmllint", "--xpath", "count(//testcase/skipped)", junit}, current_environment(), "/");
  // stor3's and stor4's WARNs appear as skipped test cases, not as failures.
  EXPECT_EQ(skipped.out, "2\n") << "the two WARNs, without --fail-on warn";

  // The path is passed as $0 rather than pasted into the script text; promtool check metrics reads
  // the file on standard input.
  ProgramRun check = run_program({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", prom},
                                 current_environment(), "/");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// node_exporter on 127.0.0.1 with the textfile directory; stopped when the
// test ends, also when it fails.
class NodeExporter {
 public:
  // Runs only the textfile collector, listening on loopback at the given port, with all three
  // standard streams on /dev/null.
  NodeExporter(const std::string& textfile_dir, int port) {
    std::vector<std::string> args = {"/usr/bin/prometheus-node-exporter", "--collector.disable-defaults",
                                     "--collector.textfile", "--collector.textfile.directory=" + textfile_dir,
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // On spawn failure pid_ is set to -1, so started() reports it and the destructor does nothing.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // SIGTERM and then waitpid, so the exporter is stopped and reaped even when an ASSERT ends the
  // test early.
  ~NodeExporter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Binds a loopback socket to port 0 so the kernel picks a free port, reads it back with
// getsockname and closes the socket; returns -1 if bind or getsockname fails.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

TEST_F(ReportFleetTest, NodeExporterServesTheTextfile) {
  std::string dir = out_ + "/textfile";
  make_dirs(dir);
  ProgramRun r = report({runs_, "--prometheus", dir + "/corvane.prom"});
  ASSERT_EQ(r.status, 0) << r.err;
  int port = free_port();
  ASSERT_GT(port, 0);
  NodeExporter exporter(dir, port);
  ASSERT_TRUE(exporter.started());
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  ProgramRun scrape;
  // node_exporter needs a moment to start listening, so the scrape is retried up to 100 times, 100
  // ms apart.
  for (int i = 0; i < 100; ++i) {
    scrape = run_program({"/usr/bin/python3", "-c",
                          "import sys, urllib.request\n"
                          "sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=2).read().decode())",
                          url},
                         current_environment(), "/", 10);
    if (scrape.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(scrape.status, 0) << "node_exporter did not answer on " << url;
  EXPECT_THAT(scrape.out, HasSubstr("corvane_audit_check_status{check_id=\"hba-firmware\",host=\"stor2\",status=\"FAIL\"} 1\n"));
  EXPECT_THAT(scrape.out, HasSubstr("corvane_audit_checks{host=\"stor3\",status=\"WARN\"} 1\n"));
  EXPECT_THAT(scrape.out, HasSubstr("corvane_audit_build_info{version=\"2.1.1-modified (git:7f97590)\"} 1\n"));
  // A scrape error of 0 shows node_exporter parsed the .prom file it was given.
  EXPECT_THAT(scrape.out, HasSubstr("node_textfile_scrape_error 0\n"));
}

TEST_F(ReportFleetTest, BadInputLeavesOutputFilesAlone) {
  std::string bad = out_ + "/in";
  make_dirs(bad);
  write_whole(bad + "/stor1.tsv", read_whole(runs_ + "/stor1.tsv"));
  write_whole(bad + "/zz-notes.txt", "not a report\n");
  write_whole(bad + "/zz-bytes.json", "{\"results\": [\xff]}");
  // stor2's report under a default report name, from which no host name can be taken.
  write_whole(bad + "/audit-20250131-091502.tsv", read_whole(runs_ + "/stor2.tsv"));
  std::string junit = out_ + "/fleet.xml";
  // The marker content shows whether a run rewrote the JUnit file.
  write_whole(junit, "previous run\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errors;
    bool view;
    bool written = false;  // every input is in the view, so the outputs are written
  } cases[] = {
      {{bad, "--junit", junit}, 2,
       {"Error: " + bad + "/audit-20250131-091502.tsv: 'audit-20250131-091502' is a default report name, not a host "
                          "name: give --host NAME\n"},
       false},
      {{bad, "--junit", junit, "--keep-going"}, 2,
       {"Error: " + bad + "/audit-20250131-091502.tsv: 'audit-20250131-091502' is a default report name",
        "Error: " + bad + "/zz-bytes.json: line 1 (byte 13): not valid UTF-8\n",
        "Error: " + bad + "/zz-notes.txt: line 1 (byte 0): not an audit report, JSON document or node error record\n"},
       true},
      {{runs_, "--junit", junit, "--waivers", out_ + "/missing.yaml"}, 2,
       {"Error: " + out_ + "/missing.yaml: No such file or directory (os error 2)\n"}, false},
      {{runs_ + "/nothing-here", "--junit", junit}, 2,
       {"Error: " + runs_ + "/nothing-here: No such file or directory (os error 2)\n"}, false},
      // Each bad input is its host's row: the report is made, the gate fails on them.
      {{bad, "--junit", junit, "--keep-going", "--fail-on", "fail", "--host", "stor2"}, 1,
       {"Error: " + bad + "/zz-notes.txt: line 1 (byte 0)"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    ProgramRun r = report(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Each expected text need only appear somewhere in standard error.
    for (const auto& e : c.errors) EXPECT_THAT(r.err, HasSubstr(e));
    // The view, with its FLEET SUMMARY, is printed only when the run gets past its inputs;
    // otherwise standard output stays empty.
    if (c.view)
      EXPECT_THAT(r.out, HasSubstr("FLEET SUMMARY"));
    else
      EXPECT_EQ(r.out, "");
    if (c.written) {
      // zz-notes becomes a suite of one test with one error.
      EXPECT_THAT(read_whole(junit), HasSubstr("<testsuite name=\"zz-notes\" tests=\"1\" failures=\"0\" errors=\"1\""));
      EXPECT_THAT(r.out, HasSubstr("zz-bytes"));
    } else {
      EXPECT_EQ(read_whole(junit), "previous run\n");
    }
  }
  // A single good file does write the JUnit file, replacing the marker.
  ProgramRun fine = report({bad + "/stor1.tsv", "--junit", junit});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_THAT(read_whole(junit), HasSubstr("<testsuite name=\"stor1\""));
}

TEST_F(ReportFleetTest, DiffAgainstAnOlderRunAndWaivers) {
  std::string old = out_ + "/old";
  make_dirs(old);
  // The older run: stor2 still had good firmware, stor5 was not audited.
  std::string stor2 = read_whole(runs_ + "/stor2.tsv");
  // 17 is the length of "hba-firmware\tFAIL", swapped for the same-length PASS text.
  stor2.replace(stor2.find("hba-firmware\tFAIL"), 17, "hba-firmware\tPASS");
  write_whole(old + "/stor2.tsv", stor2);
  write_whole(old + "/stor5.error.json", R"({"host": "stor5", "error": "ssh: connect to host stor5 port 22: timed out", "stage": "timeout"})");
  // The first waiver covers hba-firmware on hosts matching stor[2-3]; the second names no hosts,
  // shows as "*" below, and is reported unused.
  write_whole(out_ + "/w.yaml",
              "- check: hba-firmware\n  hosts: 'stor[2-3]'\n  reason: vendor firmware due in March\n  expires: 2999-03-31\n"
              "- check: swap-off\n  reason: not needed any more\n  expires: 2999-01-01\n");
  ProgramRun r = report({runs_, "--diff", old, "--waivers", out_ + "/w.yaml", "--fail-on", "fail"});
  // stor2's FAIL is the only one and it is waived, so the gate passes.
  EXPECT_EQ(r.status, 0) << "the only FAIL is waived\n" << r.err;
  // stor2 regressed; stor1, stor3 and stor4 appear only in the newer run.
  EXPECT_THAT(r.out, HasSubstr("Changes since the older run:\nstor2\n  regressions: hba-firmware PASS\u2192FAIL\n"
                               "hosts appeared: stor1, stor3, stor4\n"));
  // The asterisk marks the waived FAIL.
  EXPECT_THAT(r.out, HasSubstr("stor2  PASS   PASS   PASS   PASS   PASS   PASS   FAIL*  PASS   PASS \n"));
  EXPECT_THAT(r.out, HasSubstr("    waived on stor2 until 2999-03-31: vendor firmware due in March\n"));
  EXPECT_THAT(r.out, HasSubstr("Waivers:\n  unused: swap-off on * (line 5, expires after 2999-01-01): not needed any more\n"));
  // stor5 was only an error record in the older run, so no regressions are listed for it.
  EXPECT_THAT(r.out, Not(HasSubstr("stor5\n  regressions")));
}

// A document with one hba-firmware result at this status, in host's name.
std::string one_check_doc(const std::string& host, const std::string& status) {
  // One line of JSON, so documents joined with "\n" or "\n\n" sit on separate lines.
  return "{\"timestamp\": \"2025-01-31T09:15:02Z\", \"results\": [{\"check_id\": \"hba-firmware\", \"status\": \"" +
         status + "\", \"output\": \"Controller /c0 firmware\", \"suggestion\": \"\", \"timestamp\": "
         "\"2025-01-31T09:15:02Z\", \"origin_host\": \"" + host + "\"}]}";
}

TEST_F(ReportFleetTest, OneInputSpeaksForOneHost) {
  const std::string stor2 = read_whole(runs_ + "/stor2.tsv");  // hba-firmware FAIL
  // Two documents in one file named stor5.json: stor5's own, then one claiming stor2.
  const std::string two = one_check_doc("stor5", "PASS") + "\n" + one_check_doc("stor2", "PASS") + "\n";
  // The second document starts after the first and its newline, so its byte offset is the first's
  // size plus 1.
  const std::string second = "line 2 (byte " + std::to_string(one_check_doc("stor5", "PASS").size() + 1) +
                             "): a second document in the input of stor5: one input speaks for one host (a remote audit's combined output is read from a .tsv file or standard input)";
  // As the remote audit writes it: each node's printed document, joined by a blank line.
  const std::string combined = one_check_doc("stor1", "PASS") + "\n\n" + one_check_doc("stor2", "FAIL") + "\n\n" +
                               one_check_doc("stor2", "PASS");
  using Pointer = nlohmann::json::json_pointer;
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // under the case's directory; later ones newer
    std::vector<std::string> args;                           // "@" is the case's directory
    int status;
    std::string err;  // a part of standard error; empty: none
    std::vector<std::pair<std::string, nlohmann::json>> view;
    const char* what;
  } cases[] = {
      {{{"c1/stor2.tsv", stor2}, {"c1/stor5.json", two}}, {"@/c1", "--fail-on", "fail"}, 2, "c1/stor5.json: " + second, {},
       "a second document in a host's file stops the run"},
      {{{"c1/stor2.tsv", stor2}, {"c1/stor5.json", two}},
       {"@/c1", "--fail-on", "fail", "--keep-going"},
       1,
       "c1/stor5.json: " + second,
       {{"/matrix/stor2/hba-firmware", "FAIL"}, {"/hosts/1/not_audited/stage", "bad_document"}, {"/dropped", nlohmann::json::array()}},
       "with --keep-going it is that host's row; the other host keeps its FAIL"},
      {{{"r/20250131T091502Z/stor2.tsv", stor2}, {"r/20250131T091502Z/stor5.json", two}},
       {"@/r/20250131T091502Z", "--fail-on", "fail", "--keep-going"},
       1,
       second,
       {{"/hosts/0/not_audited", nullptr}, {"/matrix/stor2/hba-firmware", "FAIL"}},
       "in a run directory the same holds: no conflict hides stor2's results"},
      {{{"combined.tsv", combined}},
       {"@/combined.tsv", "--fail-on", "fail"},
       1,
       "",
       {{"/hosts/0/self_named", true},
        {"/hosts/1/not_audited/stage", "conflict"},
        {"/hosts/1/conflicting/0/results/0/status", "FAIL"},
        {"/hosts/1/conflicting/1/results/0/status", "PASS"},
        {"/hosts/1/conflicting/1/byte", combined.rfind("\n\n") + 2}},
       "a combined output naming a host twice fails closed and shows both documents"},
      {{{"d/stor2.tsv", stor2}, {"d/combined.tsv", one_check_doc("stor1", "PASS") + "\n\n" + one_check_doc("stor2", "PASS")}},
       {"@/d", "--fail-on", "fail"},
       1,
       "",
       {{"/matrix/stor2/hba-firmware", "FAIL"},
        {"/hosts/1/self_named", nullptr},
        {"/dropped/0/why", "bound"},
        {"/dropped/0/kept_file", "@/d/stor2.tsv"}},
       "a combined output cannot touch a host another input is bound to"},
      {{{"r/20250131T091502Z/stor2.tsv", stor2}, {"r/20250131T091502Z/audit-20250101-000000.json", one_check_doc("stor2", "PASS")}},
       {"@/r/20250131T091502Z", "--fail-on", "fail"},
       1,
       "",
       {{"/summary/hosts", 1}, {"/matrix/stor2/hba-firmware", "FAIL"}, {"/dropped/0/why", "bound"}},
       "an inventory host with a default report name cannot make another a conflict"},
      {{{"audit-20250101-000000.json", one_check_doc("stor2", "FAIL")}},
       {"@/audit-20250101-000000.json", "--host", "stor9", "--fail-on", "fail"},
       1,
       "",
       {{"/hosts/0/name", "stor9"}, {"/hosts/0/origin_host", "stor2"}, {"/hosts/0/self_named", nullptr}},
       "--host binds a default report name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = out_ + "/case";
    // The case directory is cleared so no case sees another's files.
    remove_tree(dir);
    std::int64_t t = 1738314902;
    for (const auto& [name, content] : c.files) {
      std::string path = dir + "/" + name;
      make_dirs(path.substr(0, path.rfind('/')));
      write_whole(path, content);
      // Access and modification times step by 60 s per file, so later entries in the list are
      // newer.
      timespec times[2] = {{t, 0}, {t, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      t += 60;
    }
    // Replaces every '@' with the case directory, in arguments and in expected strings such as
    // kept_file.
    auto at = [&](std::string text) {
      for (std::size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, dir);
      return text;
    };
    std::vector<std::string> args = {"-f", "json"};
    for (const auto& a : c.args) args.push_back(at(a));
    ProgramRun r = report(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_THAT(r.err, HasSubstr(c.err));
    if (c.view.empty()) continue;
    auto view = nlohmann::json::parse(r.out);
    for (const auto& [pointer, want] : c.view) {
      nlohmann::json expected = want.is_string() ? nlohmann::json(at(want.get<std::string>())) : want;
      // value() with a JSON pointer returns null for a missing path, so a nullptr expectation
      // holds when the field is absent or null.
      EXPECT_EQ(view.value(Pointer(pointer), nlohmann::json()), expected) << pointer << " in " << view["hosts"].dump();
    }
  }
  // Through a pipe the combined output reads the same.
  ProgramRun piped = run_with_pipe({CORVANE_REPORT_BIN, "-f", "json"}, combined);
  // Without --fail-on the conflict does not change the exit status.
  ASSERT_EQ(piped.status, 0);
  auto view = nlohmann::json::parse(piped.out);
  EXPECT_EQ(view["hosts"][1]["not_audited"]["stage"], "conflict");
  EXPECT_EQ(view["hosts"][1]["conflicting"][0]["results"][0]["status"], "FAIL");
  EXPECT_EQ(view["hosts"][0]["self_named"], true);

  // Every output stays valid with self-named hosts and a conflict's runs.
  write_whole(out_ + "/combined.tsv", combined);
  const std::string junit = out_ + "/fleet.xml", prom = out_ + "/fleet.prom";
  ProgramRun files = report({out_ + "/combined.tsv", "--junit", junit, "--prometheus", prom});
  ASSERT_EQ(files.status, 0) << files.err;
  // The self-named host stor1 is listed in the terminal view.
  EXPECT_THAT(files.out, HasSubstr("Self-named hosts (no collector name binds their input):\n  stor1: named by its document in "));
  // The JUnit suite for stor1 carries a self_named property.
  ProgramRun lint = run_program({"/usr/bin/xmllint", "--xpath", "string(//testsuite[@name='stor1']/properties/property/@name)", junit},
                                current_environment(), "/");
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.out, "self_named\n");
  EXPECT_THAT(read_whole(prom), HasSubstr("corvane_audit_host_self_named{host=\"stor1\"} 1\n"));
  ProgramRun check = run_program({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", prom},
                                 current_environment(), "/");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
}  // namespace corvane::testing
