// SPDX-License-Identifier: Apache-2.0
// The database store through the store interface, on a real database of each
// driver: SQLite files here, PostgreSQL and MariaDB started for the run by
// tests/support/private_pg.sh and private_mariadb.sh (which set the
// connection in LARKSPUR_TEST_PGSQL and LARKSPUR_TEST_MYSQL).
#include "store/sql_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "store/dbd_params.h"
#include "support/process.h"
#include "support/sql_database.h"

namespace larkspur::store {
namespace {

using namespace std::chrono_literals;
using platform::Step;
using test::run_process;

using test::env_value;

// The SQLite file's directory, made before the database that names it.
struct OwnDirectory {
  test::TempDir dir;
};

// A database of a driver, as the store sees it.
class Database : private OwnDirectory, public test::SqlDatabase {
 public:
  explicit Database(const std::string& driver) : SqlDatabase(driver, dir.path()) {}

  DbdSettings settings(const std::string& table = "authn") const {
    return {driver(), params(), user_query(table), update_query(table)};
  }

  std::unique_ptr<UserStore> store(const DbdSettings& settings) const {
    Result<std::unique_ptr<UserStore>> opened = open_sql_store(settings);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().reason());
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // The server's process, to freeze it: 0 for SQLite.
  pid_t server_pid() const {
    if (driver() == "pgsql") {
      std::ifstream pid(std::string(env_value("LARKSPUR_TEST_PGSQL_DATA")) + "/postmaster.pid");
      pid_t found = 0;
      pid >> found;
      return found;
    }
    return driver() == "mysql" ? std::atoi(env_value("LARKSPUR_TEST_MYSQL_PID")) : 0;
  }
};

bool htpasswd_verifies(const std::string& row, const std::string& user,
                       const std::string& password) {
  return test::row_verifies(row, user, password);
}

std::string apr1_hash(const std::string& user, const std::string& password) {
  test::Command c;
  c.program = "/usr/bin/htpasswd";
  c.argv = {"htpasswd", "-nbm", user, password};
  std::string out = run_process(c).out;
  return out.substr(user.size() + 1, out.find('\n') - user.size() - 1);
}

class SqlStoreTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!db_.available()) GTEST_SKIP() << GetParam() << " server not started for this run";
    db_.reset();
    db_.sql(
        "INSERT INTO authn VALUES ('alice', 'h-alice'); INSERT INTO authn VALUES ('bob', "
        "'h-bob'); INSERT INTO twice VALUES ('dave', 'h1'); INSERT INTO twice VALUES "
        "('dave', 'h2')");
  }
  Database db_{GetParam()};
};

// Each outcome of one change, and what the table holds afterwards.
struct Change {
  const char* label;
  const char* table;
  const char* user;
  const char* found;  // look_up's answer
  bool replaced;      // replace() succeeds
  const char* rows;   // the table afterwards; NEW is the new hash
};

TEST_P(SqlStoreTest, EachOutcomeOfAChange) {
  const Change cases[] = {
      {"changed", "authn", "alice", "h-alice", true, "alice\tNEW\nbob\th-bob\n"},
      {"unknown user", "authn", "carol", "", false, "alice\th-alice\nbob\th-bob\n"},
      {"two rows", "twice", "dave", "h1|h2", false, "dave\th1\ndave\th2\n"},
  };
  const std::string fresh = apr1_hash("alice", "n3w pa$$word");
  for (const Change& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    std::unique_ptr<UserStore> store = db_.store(db_.settings(c.table));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->lock(5s).ok());
    Result<std::string> found = store->look_up(c.user);
    ASSERT_TRUE(found.ok()) << found.error().subject;
    if (std::string(c.found).find('|') == std::string::npos) {
      EXPECT_EQ(found.value(), c.found);
    } else {
      EXPECT_NE(std::string(c.found).find(found.value()), std::string::npos);
    }
    const Status replaced = store->replace(c.user, fresh);
    EXPECT_EQ(replaced.ok(), c.replaced);
    if (!replaced.ok()) {
      EXPECT_EQ(replaced.error().step, Step::kQuery);
    }
    store->unlock();
    std::string want = c.rows;
    if (const std::size_t at = want.find("NEW"); at != std::string::npos)
      want.replace(at, 3, fresh);
    EXPECT_EQ(db_.rows(c.table), want);
  }
}

TEST_P(SqlStoreTest, StoredHashVerifiesWithHtpasswd) {
  const std::string fresh = apr1_hash("alice", "n3w pa$$word");
  std::unique_ptr<UserStore> store = db_.store(db_.settings());
  ASSERT_TRUE(store && store->lock(5s).ok());
  ASSERT_TRUE(store->look_up("alice").ok());
  ASSERT_TRUE(store->replace("alice", fresh).ok());
  store->unlock();
  const std::string rows = db_.rows();
  EXPECT_TRUE(htpasswd_verifies(rows.substr(0, rows.find('\n')), "alice", "n3w pa$$word"));
  EXPECT_FALSE(htpasswd_verifies(rows.substr(0, rows.find('\n')), "alice", "h-alice"));
}

TEST_P(SqlStoreTest, UnlockWithoutReplaceChangesNothing) {
  std::unique_ptr<UserStore> store = db_.store(db_.settings());
  ASSERT_TRUE(store && store->lock(5s).ok());
  ASSERT_TRUE(store->look_up("alice").ok());
  store->unlock();
  EXPECT_FALSE(store->replace("alice", "x").ok());  // no transaction any more
  EXPECT_EQ(db_.rows(), "alice\th-alice\nbob\th-bob\n");
}

TEST_P(SqlStoreTest, StatementThatFailsIsAQueryError) {
  struct Case {
    const char* label;
    std::string DbdSettings::*key;
    const char* value;
  } const cases[] = {
      {"no such table", &DbdSettings::user_query, "SELECT password FROM nowhere WHERE name = %s"},
      {"no such column", &DbdSettings::update_query, "UPDATE authn SET pw = %s WHERE name = %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DbdSettings settings = db_.settings();
    settings.*c.key = c.value;
    std::unique_ptr<UserStore> store = db_.store(settings);
    const Status locked = store->lock(5s);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().step, Step::kQuery);
    EXPECT_NE(locked.error().subject.find(GetParam()), std::string::npos);
  }
  EXPECT_EQ(db_.rows(), "alice\th-alice\nbob\th-bob\n");
}

// Two changes of one user at once: the second reads what the first
// committed, so it can never write over it; or it gives up in time.
TEST_P(SqlStoreTest, ConcurrentChangersLoseNothing) {
  std::unique_ptr<UserStore> first = db_.store(db_.settings());
  std::unique_ptr<UserStore> second = db_.store(db_.settings());
  ASSERT_TRUE(first && second && first->lock(5s).ok());
  ASSERT_EQ(first->look_up("alice").value(), "h-alice");
  std::future<std::string> seen = std::async(std::launch::async, [&]() -> std::string {
    if (!second->lock(5s).ok()) return "no lock";
    Result<std::string> found = second->look_up("alice");
    if (!found.ok()) return "no read";
    // A change checks the old password against what it read.
    if (found.value() == "h-alice" && second->replace("alice", "h-second").ok()) return "lost";
    second->unlock();
    return found.value();
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(first->replace("alice", "h-first").ok());
  first->unlock();
  EXPECT_EQ(seen.get(), "h-first");
  EXPECT_EQ(db_.rows(), "alice\th-first\nbob\th-bob\n");

  // A change that holds the row past the other's bound: the other fails
  // within it and writes nothing.
  ASSERT_TRUE(first->lock(5s).ok());
  ASSERT_TRUE(first->look_up("alice").ok());
  const auto start = std::chrono::steady_clock::now();
  Status waited = second->lock(1s);
  if (waited.ok()) {
    Result<std::string> found = second->look_up("alice");
    waited = found.ok() ? Status(platform::fixed_error(Step::kOther, "", "read a locked row"))
                        : Status(found.error());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().step == Step::kWait || waited.error().step == Step::kQuery)
      << waited.error().subject;
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  second->unlock();
  ASSERT_TRUE(first->replace("alice", "h-again").ok());
  first->unlock();
  EXPECT_EQ(db_.rows(), "alice\th-again\nbob\th-bob\n");
}

// A server that accepts connections but does not answer (stopped with
// SIGSTOP) ends the wait within the bound.
TEST_P(SqlStoreTest, DatabaseThatIsDownEndsWithinTheBound) {
  if (GetParam() == "sqlite3") {
    DbdSettings settings = db_.settings();
    settings.params += ".missing";
    const Status locked = db_.store(settings)->lock(5s);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().step, Step::kMissing);
    EXPECT_FALSE(test::file_exists(settings.params));
    return;
  }
  std::unique_ptr<UserStore> store = db_.store(db_.settings());
  const pid_t server = db_.server_pid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const Status locked = store->lock(2s);
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(server, SIGCONT);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().step, Step::kConnect);
  EXPECT_LT(took, 4s);
  EXPECT_GE(took, 1500ms);
}

TEST_P(SqlStoreTest, FailedChecksAreSharedByEveryStore) {
  const ThrottleLimits limits{
      .max_failures = 3, .max_failures_per_address = 4, .window_seconds = 900};
  const std::time_t now = 1'700'000'000;
  struct Step {
    const char* label;
    const char* name;
    const char* address;
    std::time_t at;
    const char* failed_name;  // the name of the failures counted first
    int failures;
    bool refused;
  } const steps[] = {
      {"fresh", "alice", "192.0.2.1", now, "alice", 0, false},
      {"name below its limit", "alice", "192.0.2.2", now, "alice", 2, false},
      {"name at its limit", "alice", "192.0.2.3", now, "alice", 1, true},
      {"other name, same address", "bob", "192.0.2.1", now, "bob", 0, false},
      {"address at its limit", "carol", "192.0.2.1", now, "dan", 4, true},
      {"window passed", "alice", "192.0.2.1", now + 901, "alice", 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    for (int i = 0; i < s.failures; ++i) {
      // Each failure through a store of its own, as through ten front ends.
      std::unique_ptr<UserStore> store = db_.store(db_.settings());
      ASSERT_TRUE(store->lock(5s).ok());
      store->count_failure({s.failed_name, s.address, s.at}, limits);
      store->unlock();
    }
    std::unique_ptr<UserStore> store = db_.store(db_.settings());
    ASSERT_TRUE(store->lock(5s).ok());
    EXPECT_EQ(store->throttled({s.name, s.address, s.at}, limits), s.refused);
    store->unlock();
  }
  // A change forgets the name's failures with it, and takes back from the
  // address the one failure its own attempt counted (192.0.2.3 has 1 + 3).
  std::unique_ptr<UserStore> store = db_.store(db_.settings());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store->lock(5s).ok());
    store->count_failure({"erin", "192.0.2.3", now}, limits);
    store->unlock();
  }
  ASSERT_TRUE(store->lock(5s).ok());
  EXPECT_TRUE(store->throttled({"frank", "192.0.2.3", now}, limits));
  ASSERT_TRUE(store->look_up("alice").ok());
  store->forget_failures({"alice", "192.0.2.3", now}, limits);
  ASSERT_TRUE(store->replace("alice", "h-new").ok());
  store->unlock();
  ASSERT_TRUE(store->lock(5s).ok());
  EXPECT_FALSE(store->throttled({"alice", "", now}, limits));
  EXPECT_FALSE(store->throttled({"frank", "192.0.2.3", now}, limits));
  store->unlock();
  EXPECT_EQ(db_.sql("SELECT COUNT(*) FROM larkspur_failures WHERE subject = '3139322e302e322e33'"),
            "3\n");

  // Each attempt counts before its check; a success takes its failure back
  // from the address, which an IPv6 client shares with its whole /64.
  int failed = 0, changed = 0;
  for (const bool succeeds : {true, true, true, true, false, false, false, false}) {
    failed += succeeds ? 0 : 1;
    const std::string address = "2001:db8:0:7::" + std::to_string(failed);
    const Attempt attempt{"alice", address, now};
    ASSERT_TRUE(store->lock(5s).ok());
    store->count_failure(attempt, limits);
    store->unlock();
    ASSERT_TRUE(store->lock(5s).ok());
    if (succeeds) {
      ASSERT_TRUE(store->look_up("alice").ok());
      store->forget_failures(attempt, limits);
      ASSERT_TRUE(store->replace("alice", "h-" + std::to_string(++changed)).ok());
    }
    store->unlock();
    ASSERT_TRUE(store->lock(5s).ok());
    EXPECT_EQ(store->throttled({"frank", "2001:db8:0:7:ffff::1", now}, limits),
              failed == limits.max_failures_per_address)
        << failed;
    store->unlock();
  }
}

TEST_P(SqlStoreTest, MissingFailuresTableLosesCountsNeverTheChange) {
  db_.sql("DROP TABLE larkspur_failures");
  std::unique_ptr<UserStore> store = db_.store(db_.settings());
  ASSERT_TRUE(store->lock(5s).ok());
  EXPECT_FALSE(store->throttled({"alice", "192.0.2.1", 1}, ThrottleLimits{}));
  ASSERT_EQ(store->look_up("alice").value(), "h-alice");
  ASSERT_TRUE(store->replace("alice", "h-new").ok());
  store->unlock();
  EXPECT_EQ(db_.rows(), "alice\th-new\nbob\th-bob\n");
}

TEST_P(SqlStoreTest, CheckReportsEachStep) {
  const auto kinds = [](const std::vector<CheckLine>& lines) {
    std::string out;
    for (const CheckLine& l : lines) {
      out += l.kind == CheckLine::Kind::kOk     ? "ok "
             : l.kind == CheckLine::Kind::kFail ? "FAIL "
                                                : "warn ";
      out += l.subject + "\n";
    }
    return out;
  };
  test::TempDir dir;
  test::write_file(dir.file("larkspur.ini"), "");
  ::chmod(dir.file("larkspur.ini").c_str(), 0600);
  EXPECT_EQ(kinds(check_sql_store(db_.settings(), dir.file("larkspur.ini"))),
            "ok [dbd] driver\nok [dbd] connection to\nok [dbd] user_query and update_query\n"
            "ok [dbd] user_query\nok [dbd] failed checks\n");
  DbdSettings bad = db_.settings();
  bad.user_query = "SELECT password FROM nowhere WHERE name = %s";
  EXPECT_EQ(kinds(check_sql_store(bad, dir.file("larkspur.ini"))),
            "ok [dbd] driver\nok [dbd] connection to\nFAIL [dbd] user_query and update_query\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlStoreTest, testing::Values("sqlite3", "pgsql", "mysql"),
                         [](const auto& info) { return info.param; });

// Where confinement lets a request connect: the server's TCP port, or none.
TEST(DbdParams, ServerEndpointForConfinement) {
  struct Case {
    const char* driver;
    const char* params;
    int port;
    bool host_name;
  } const cases[] = {
      {"pgsql", "host=/run/postgresql dbname=users", 0, false},
      {"pgsql", "dbname=users", 0, false},
      {"pgsql", "host=db.example port=6432 dbname=users", 6432, true},
      {"pgsql", "host='10.0.0.2' dbname=users", 5432, false},
      {"pgsql", "host=db.example hostaddr=10.0.0.2", 5432, false},
      {"pgsql", "postgresql://web:s3cret@db.example:5433/users", 5433, true},
      {"pgsql", "postgresql://[::1]/users", 5432, false},
      {"pgsql", "postgresql:///users?host=/run/postgresql", 0, false},
      {"pgsql", "postgresql://%2Frun%2Fpostgresql/users", 0, false},
      {"mysql", "host=10.0.0.3,port=3307,user=web", 3307, false},
      {"mysql", "host=localhost,sock=/run/mysqld/mysqld.sock", 0, false},
      {"mysql", "host=db.example user=web", 3306, true},
      {"sqlite3", "/var/lib/web/users.db", 0, false},
  };
  for (const Case& c : cases) {
    const ServerEndpoint endpoint = server_endpoint(c.driver, c.params);
    EXPECT_EQ(endpoint.tcp_port, c.port) << c.params;
    EXPECT_EQ(endpoint.host_name, c.host_name) << c.params;
  }
}

// What the administrator sees of params: never the password.
TEST(DbdParams, PasswordsAreHidden) {
  struct Case {
    const char* driver;
    const char* params;
    const char* shown;
  } const cases[] = {
      {"pgsql", "host=db user=web password=s3cret dbname=users",
       "host=db user=web password=*** dbname=users"},
      {"pgsql", "password = 'a b\\'c' host=db", "password = *** host=db"},
      {"pgsql", "postgresql://web:s3cret@db/users?sslmode=require",
       "postgresql://web:***@db/users?sslmode=require"},
      {"pgsql", "postgres://db/users?password=s3cret&user=web",
       "postgres://db/users?password=***&user=web"},
      {"mysql", "host=db,user=web,pass=s3cret,dbname=users",
       "host=db,user=web,pass=***,dbname=users"},
      {"mysql", "PASS=s3cret;sock=/run/m.sock", "PASS=***;sock=/run/m.sock"},
      {"mysql", "pa=s3cret user=web", "pa=*** user=web"},
      {"sqlite3", "/var/lib/web/password=x.db", "/var/lib/web/password=x.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_params(c.driver, c.params), c.shown) << c.params;
  }
  EXPECT_EQ(scrub_reason("pgsql", "password=s3cret", "missing \"=\" after \"s3cret\"\nDETAIL: x"),
            "missing \"=\" after \"***\"");
  EXPECT_EQ(scrub_reason("pgsql", "host=db", ""), "the driver gave no reason");
}

TEST(DbdCheck, WarnsOfAPasswordOthersCanRead) {
  test::TempDir dir;
  const std::string ini = dir.file("larkspur.ini");
  test::write_file(ini, "");
  const DbdSettings settings{"pgsql", "host=" + dir.path() + " password=s3cret",
                             "SELECT password FROM authn WHERE \"user\" = %s",
                             "UPDATE authn SET password = %s WHERE \"user\" = %s"};
  for (const mode_t mode : {0640, 0644}) {
    ::chmod(ini.c_str(), mode);
    const std::vector<CheckLine> lines = check_sql_store(settings, ini);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().kind == CheckLine::Kind::kWarning, mode == 0644) << mode;
    for (const CheckLine& l : lines) {
      EXPECT_EQ((l.subject + l.detail + l.reason).find("s3cret"), std::string::npos) << l.reason;
    }
  }
}

TEST(DbdSettings, ValuesThatCannotBeUsed) {
  const DbdSettings good{"pgsql", "host=db", "SELECT password FROM authn WHERE \"user\" = %s",
                         "UPDATE authn SET password = %s WHERE \"user\" = %s"};
  struct Case {
    const char* label;
    std::string DbdSettings::*key;
    const char* value;
    const char* problem;  // empty: none
  } const cases[] = {
      {"as is", &DbdSettings::driver, "pgsql", ""},
      {"unknown driver", &DbdSettings::driver, "oracle",
       "driver: is unknown: use pgsql, sqlite3 or mysql"},
      {"no params", &DbdSettings::params, "", "params: not set"},
      {"two names", &DbdSettings::user_query, "SELECT %s FROM t WHERE u = %s",
       "user_query: needs one %s (the user name) and no other % than %%"},
      {"other placeholder", &DbdSettings::update_query, "UPDATE t SET p = %s WHERE u = %d",
       "update_query: needs two %s (the new hash, then the user name) and no other % than %%"},
      {"literal percent", &DbdSettings::user_query, "SELECT p FROM t WHERE u = %s AND n LIKE 'a%%'",
       ""},
  };
  for (const Case& c : cases) {
    DbdSettings settings = good;
    settings.*c.key = c.value;
    const std::vector<std::string> problems = dbd_problems(settings);
    EXPECT_EQ(problems.empty() ? "" : problems.front(), c.problem) << c.label;
  }
  EXPECT_TRUE(dbd_problems(DbdSettings{}).empty());
}

}  // namespace
}  // namespace larkspur::store
