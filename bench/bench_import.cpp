// One inbound package of 100,000 requests (recharges, debits, limit changes and card blocks in
// equal parts), applied end to end: importsvc --once takes the file from the sharing folder,
// unzips it, applies every request in one transaction and moves the file to "Back".
// Measured against what the same database work costs without us: psql -1 running a script of
// the same procedure calls (named notation, the same arguments) in one transaction, on a
// database prepared the same way; and against the server-only floor: the same calls made by one
// loop inside the server (a DO block in one transaction), with no client at all. Targets: the
// import within 1.0 times the psql run and within 1.25 times the floor, and the importer's peak
// resident memory under 150 MB. Each round uses fresh databases; the best of
// the rounds counts, so a stray hiccup of the machine does not decide the result.
// Exits 1 on a missed target, 2 when the run itself fails.
// Usage: bench_import [REQUESTS [ROUNDS]]   (default 100000 and 2; needs the libpq environment
//                                             and ZUN_TEST_TEMPLATE_DB, as the tests do)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_cpu.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using zun::crypto_testing::shell_quote;
// Upper bound on the import's wall time divided by the psql script's, checked inclusively (<=) in
// the final verdict.
constexpr double kTargetRatio = 1.0;
// Upper bound on the import's wall time divided by the server loop's, also inclusive; it is looser
// than kTargetRatio because the loop has no client cost at all.
constexpr double kTargetFloorRatio = 1.25;
// Peak resident memory of the importer in MB; the verdict needs it strictly below this value.
constexpr double kTargetPeakMb = 150.0;
// Requests cycle over clients 1..kCards, so with the default 100,000 requests each card receives
// 20 of them.
constexpr int kCards = 5000;  // enough that no card or purse row is updated thousands of times
// Section size: the request kind changes every 1000 requests, so n = 0..999 are recharges,
// 1000..1999 debits, 2000..2999 limit changes, 3000..3999 blocks, and 4000 starts over with
// recharges.
constexpr int kSectionRecords = 1000;

// Wall time on the steady clock, which clock adjustments cannot move; for the importer it includes
// the fork, the exec and the process exit.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Any non-zero result, whether from a failed command or a shell that could not start, becomes an
// exception that main turns into exit code 2.
void system_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Runs `command` through the shell, which execs it, and returns its peak resident set in MB.
double run_measured(const std::string& command) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The "exec " prefix makes the shell replace itself with the command after setting up the
    // redirections, so the measured child is the command itself.
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the atexit handlers and stdio buffers copied from
    // the parent, and 127 is then rejected as a failure by the parent.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // Blocks until this child ends and fills in its resource usage, including its peak resident set.
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait failed");
  // Death by a signal and a non-zero exit both count as a failed run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
  // On Linux ru_maxrss is in kilobytes, so 153600 becomes 150.0 MB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Produces the encrypted user name and password that Connection.ini carries, using the pass phrase
// from Secrets.
std::string encrypt_credential(const std::string& text) {
  zun::crypto::TEnDeCrypt c;
  c.SetPassword(zun::crypto::Secrets{}.pass_phrase);
  return c.EncryptString(text, true);
}

// Clients 1..kCards of types 1 and 2, each with one fuel card and a purse of service 1.
void add_clients(zun::testing::AdminConnection& admin) {
  // Client i gets type 1 + i % 2 and card number 782600000000 + i, the same formulas make_request
  // uses, so every generated request names an existing card; ANALYZE gives the planner statistics
  // before anything is timed.
  admin.exec(fmt::format(R"(
    INSERT INTO zun.services (service_id, name) VALUES (1, 'Fuel 95'), (2, 'Diesel');
    INSERT INTO zun.clients (id, client_type, name)
      SELECT i, 1 + i % 2, 'Client ' || i FROM generate_series(1, {0}) i;
    INSERT INTO zun.cards_oc (graph_num, client_id, state)
      SELECT (782600000000 + i)::text, i, 0 FROM generate_series(1, {0}) i;
    INSERT INTO zun.purses (card_id, service_id, balance, quota)
      SELECT id, 1, 100, 50 FROM zun.cards_oc;
    ANALYZE;)",
                         kCards));
}

// One request as both the package's JSON and the script's call.
struct Request {
  std::string json;
  std::string sql;
};

// Everything is derived from n alone, so the package, the psql script and floor_block describe
// identical work.
Request make_request(int n) {
  const int client = 1 + n % kCards;
  const int type = 1 + client % 2;
  const std::string card = std::to_string(782600000000LL + client);
  // Example: n = 12345 gives 10 + 645 and 5, i.e. "655.5"; amounts range from 10.0 to 909.9.
  const std::string amount = fmt::format("{}.{}", 10 + n % 900, n % 10);
  // The time of day is n seconds past midnight, wrapping every 86400; n = 3661 gives 01:01:01,
  // matching make_interval(secs => n % 86400) in floor_block.
  const std::string created = fmt::format("2026-12-10 {:02}:{:02}:{:02}", n / 3600 % 24, n / 60 % 60, n % 60);
  const std::string created_json = fmt::format("2026-12-10T{:02}:{:02}:{:02}Z", n / 3600 % 24, n / 60 % 60, n % 60);
  // Ids start at 1 and are unique across all four sections.
  const int id = n + 1;
  // Must use the same expression as section_of, so that each record is written under the section
  // named for its kind.
  switch (n / kSectionRecords % 4) {
    case 0:
      // Recharge: the JSON record and the call carry the same values, with every SQL argument
      // passed as a quoted literal.
      return {fmt::format(R"({{"Id":{},"ClientId":{},"ClientType":{},"CardNumber":"{}","Amount":"{}","ServiceId":1,"DateCreate":"{}"}})",
                          id, client, type, card, amount, created_json),
              fmt::format("SELECT * FROM zun_export_out_pack.p_set_dr_request(p_dr_request_id => '{}', p_client_id => '{}', "
                          "p_client_type => '{}', p_card_number => '{}', p_amount => '{}', p_service_id => '1', "
                          "p_date_of => '{}');\n",
                          id, client, type, card, amount, created)};
    // Debit: the same fields as a recharge, sent to the debit procedure.
    case 1:
      return {fmt::format(R"({{"Id":{},"ClientId":{},"ClientType":{},"CardNumber":"{}","Amount":"{}","ServiceId":1,"DateCreate":"{}"}})",
                          id, client, type, card, amount, created_json),
              fmt::format("SELECT * FROM zun_export_out_pack.p_set_dd_request(p_dd_request_id => '{}', p_client_id => '{}', "
                          "p_client_type => '{}', p_card_number => '{}', p_amount => '{}', p_service_id => '1', "
                          "p_date_of => '{}');\n",
                          id, client, type, card, amount, created)};
    // Limit change: the recharge fields plus a fixed start date and a fixed limit of 500 on
    // service 1.
    case 2:
      return {fmt::format(R"({{"Id":{},"ClientId":{},"ClientType":{},"CardNumber":"{}","Amount":"{}","ServiceId":1,"DateCreate":"{}",)"
                          R"("DateBegin":"2026-12-11T00:00:00Z","CurrentLimitType":1,"CurrentLimitKind":0,"CurrentLimitAmount":500,"CurrentLimitService":"1"}})",
                          id, client, type, card, amount, created_json),
              fmt::format("SELECT * FROM zun_export_out_pack.p_set_oil_request(p_oil_request_id => '{}', p_client_id => '{}', "
                          "p_client_type => '{}', p_card_number => '{}', p_amount => '{}', p_service_id => '1', "
                          "p_date_of => '{}', p_date_begin => '2026-12-11 00:00:00', p_current_type => '1', "
                          "p_current_kind => '0', p_current_limit => '500', p_current_services => '1');\n",
                          id, client, type, card, amount, created)};
    // Card block: no amount or service; the comment carries n so that each one differs.
    default:
      return {fmt::format(R"({{"Id":{},"ClientId":{},"ClientType":{},"CardNumber":"{}","DateCreate":"{}","Comment":"lost {}","ReqType":1}})",
                          id, client, type, card, created_json, n),
              fmt::format("SELECT * FROM zun_export_out_pack.p_set_lost_card_request(p_lost_card_req_id => '{}', "
                          "p_client_id => '{}', p_client_type => '{}', p_card_number => '{}', p_date_create => '{}', "
                          "p_lost_comment => 'lost {}', p_request_type => '1', p_send_state => '0');\n",
                          id, client, type, card, created, n)};
  }
}

// Kept in step with the switch in make_request; the modulo keeps the index within the four names.
const char* section_of(int n) {
  static const char* const kNames[] = {"RECHARGE_LIST", "DEBIT_LIST", "CHANGE_LIMIT_LIST", "BLOCK_CARD_LIST"};
  return kNames[n / kSectionRecords % 4];
}

// Writes the package's JSON description for zunctl make-package, and the psql script of the
// same calls.
void write_inputs(int requests, const std::string& package_id, int emitent, int filial, const fs::path& description,
                  const fs::path& script) {
  // Both outputs are written in one pass over n, so they cannot drift apart.
  std::ofstream js(description);
  std::ofstream sql(script);
  // The creation time here matches p_datetime_create in the script and in floor_block.
  js << fmt::format(R"({{"package_id":"{}","emitent":{},"filial":{},"created":"2026-12-10T22:31:15.123","sections":[)",
                    package_id, emitent, filial);
  // The script brackets the requests with package registration and start of import, then marks the
  // package imported at the end, which counts() later checks through the state = 1 tally.
  sql << fmt::format(
      "SELECT * FROM zun_export_out_pack.add_new_package(p_package_id => '{0}', p_datetime_create => '2026-12-10 "
      "22:31:15.123');\nSELECT * FROM zun_export_out_pack.begin_package_import(p_package_id => '{0}');\n",
      package_id);
  for (int n = 0; n < requests; ++n) {
    // Opens a section every kSectionRecords requests, closing the previous one first; at n = 1000
    // this writes "]},{"name":"DEBIT_LIST","records":[".
    if (n % kSectionRecords == 0) js << (n > 0 ? "]}," : "") << "{\"name\":\"" << section_of(n) << "\",\"records\":[";
    const Request r = make_request(n);
    // A comma goes before every record except the first of its section.
    js << (n % kSectionRecords > 0 ? "," : "") << r.json << "\n";
    sql << r.sql;
  }
  // Closes the last section only if one was opened, then closes the sections array and the top
  // object; zero requests give "sections":[]}.
  js << (requests > 0 ? "]}" : "") << "]}\n";
  sql << fmt::format("SELECT * FROM zun_export_out_pack.set_status_imported(p_package_id => '{}');\n", package_id);
  // A failed open or write leaves a stream in a failed state, and that state is checked here once
  // for both files.
  if (!js || !sql) throw std::runtime_error("cannot write the inputs");
}

// The same calls as make_request, made by the server itself in one loop: no client, no
// protocol, no parsing of a document. What the import can never beat.
std::string floor_block(int requests, const std::string& package_id) {
  // The loop runs n from 0 to requests - 1 with native typed arguments instead of text literals;
  // psql -1 wraps the whole DO block in one transaction.
  return fmt::format(R"(DO $floor$
DECLARE
  v_client integer; v_type integer; v_card text; v_amount numeric; v_created timestamp;
BEGIN
  PERFORM zun_export_out_pack.add_new_package(p_package_id => '{0}', p_datetime_create => '2026-12-10 22:31:15.123');
  PERFORM zun_export_out_pack.begin_package_import(p_package_id => '{0}');
  FOR n IN 0..{1} - 1 LOOP
    v_client := 1 + n % {2};
    v_type := 1 + v_client % 2;
    v_card := (782600000000 + v_client)::text;
    v_amount := ((10 + n % 900) || '.' || (n % 10))::numeric;
    v_created := timestamp '2026-12-10 00:00:00' + make_interval(secs => n % 86400);
    CASE n / {3} % 4
      WHEN 0 THEN
        PERFORM zun_export_out_pack.p_set_dr_request(p_dr_request_id => n + 1, p_client_id => v_client,
          p_client_type => v_type, p_card_number => v_card, p_amount => v_amount, p_service_id => 1, p_date_of => v_created);
      WHEN 1 THEN
        PERFORM zun_export_out_pack.p_set_dd_request(p_dd_request_id => n + 1, p_client_id => v_client,
          p_client_type => v_type, p_card_number => v_card, p_amount => v_amount, p_service_id => 1, p_date_of => v_created);
      WHEN 2 THEN
        PERFORM zun_export_out_pack.p_set_oil_request(p_oil_request_id => n + 1, p_client_id => v_client,
          p_client_type => v_type, p_card_number => v_card, p_amount => v_amount, p_service_id => 1,
          p_date_of => v_created, p_date_begin => timestamp '2026-12-11 00:00:00', p_current_type => 1,
          p_current_kind => 0, p_current_limit => 500, p_current_services => '1');
      ELSE
        PERFORM zun_export_out_pack.p_set_lost_card_request(p_lost_card_req_id => n + 1, p_client_id => v_client,
          p_client_type => v_type, p_card_number => v_card, p_date_create => v_created, p_lost_comment => 'lost ' || n,
          p_request_type => 1, p_send_state => 0);
    END CASE;
  END LOOP;
  PERFORM zun_export_out_pack.set_status_imported(p_package_id => '{0}');
END
$floor$;
)",
                     package_id, requests, kCards, kSectionRecords);
}

// A comma-joined tally of the four request tables and of imported packages; matching strings
// across the three databases show that the same work was done. It yields "-" when the query
// returns no value.
std::string counts(zun::testing::AdminConnection& admin) {
  return admin
      .scalar("SELECT (SELECT count(*) FROM zun.recharge_requests) || ',' || (SELECT count(*) FROM zun.debit_requests) "
              "|| ',' || (SELECT count(*) FROM zun.limit_change_requests) || ',' || "
              "(SELECT count(*) FROM zun.lost_card_requests) || ',' || "
              "(SELECT count(*) FROM zun.inbound_packages WHERE state = 1)")
      .value_or("-");
}

// Stores one setting in the import database through set_zun_param; importsvc reads these settings
// as its folders and switches.
void set_param(zun::testing::AdminConnection& admin, const std::string& key, const std::string& value) {
  admin.exec("SELECT zun_export_out_pack.set_zun_param('" + key + "', '" + value + "')");
}

// Concatenates every file in the log folder, in directory iteration order, for error checks and
// failure messages.
std::string journal_of(const fs::path& folder) {
  std::string all;
  for (const auto& f : fs::directory_iterator(folder)) {
    std::ifstream in(f.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A non-numeric argument makes stoi throw, which ends in exit code 2.
    const int requests = argc > 1 ? std::stoi(argv[1]) : 100'000;
    // At least one round always runs.
    const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 2;
    const std::string bin = ZUN_BIN_DIR;
    const std::string package_id = "{6B1D5E2A-0C3F-4A7B-9E8D-2F1A3C5B7D90}";

    // ours and reference hold the round with the best import-to-psql ratio, floor_ours and
    // server_floor the round with the best import-to-floor ratio, and peak the highest memory peak
    // over all rounds.
    double ours = 0, reference = 0, floor_ours = 0, server_floor = 0, peak = 0;
    std::uintmax_t document_bytes = 0;
    // Each round gets a fresh folder and three fresh databases, all released at the end of the
    // iteration.
    for (int round = 0; round < rounds; ++round) {
      zun::testing::TempDir dir;
      zun::testing::TestDatabase import_db;
      zun::testing::TestDatabase psql_db;
      zun::testing::TestDatabase floor_db;
      add_clients(import_db.admin());
      add_clients(psql_db.admin());
      add_clients(floor_db.admin());
      // The package header must carry the emitent and filial configured in the database; at()
      // throws if the view returns no row.
      const auto row = import_db.admin().rows("SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params");
      const int emitent = std::stoi(row.at(0).at(0));
      const int filial = std::stoi(row.at(0).at(1));
      for (const char* folder : {"share", "import", "made", "log"}) fs::create_directories(dir / folder);
      auto& admin = import_db.admin();
      // The two import folders are given with a trailing slash, the export folders without.
      set_param(admin, "CFolderOCImport", (dir / "import").string() + "/");
      set_param(admin, "FolderSharingOCIn", (dir / "share").string() + "/");
      set_param(admin, "FolderExport", (dir / "export").string());
      set_param(admin, "FolderSharing", (dir / "out").string());
      set_param(admin, "IsAutoStart", "0");
      set_param(admin, "EnableImportEncrypt", "0");
      // Falls back to "postgres" when PGUSER is unset.
      const char* user = std::getenv("PGUSER");
      std::ofstream(dir / "Connection.ini")
          << "[CONNECTION_OC]\nServer=" << import_db.settings().server << "\nOraHome=0\nScheme=zun\nUserName="
          << encrypt_credential(user ? user : "postgres") << "\nPassword=" << encrypt_credential("unused")
          << "\n[LOG]\nLogOutPath=" << (dir / "log").string() << "\nLogInPath=" << (dir / "log").string() << "\n"
          // The package is whole when the run starts: the settle time would only add a pause.
          << "[IMPORT]\nSettleSeconds=0\n";

      write_inputs(requests, package_id, emitent, filial, dir / "package.json", dir / "calls.sql");
      // Builds the zipped package from the JSON description into "made".
      system_or_throw(shell_quote(bin + "/zunctl") + " --config " + shell_quote((dir / "none.ini").string()) +
                      " make-package " + shell_quote((dir / "package.json").string()) + " " +
                      shell_quote((dir / "made").string()) + " > /dev/null");
      std::string file;
      // "made" is fresh in every round, so the last entry seen is the single package that was just
      // built.
      for (const auto& f : fs::directory_iterator(dir / "made")) file = f.path().filename();
      // A single rename moves the package into the sharing folder whole, so the importer never
      // sees a partial file.
      fs::rename(dir / "made" / file, dir / "share" / file);
      // Flushes the set-up's dirty pages now, so no timed run pays for them; each database gets
      // the same step before its run.
      import_db.admin().exec("CHECKPOINT");

      double round_peak = 0;
      const double t_ours = seconds([&] {
        round_peak = run_measured(shell_quote(bin + "/importsvc") + " --config " +
                                  shell_quote((dir / "Connection.ini").string()) + " --once > /dev/null 2>&1");
      });
      // Arrival in import/Back is the importer's sign that the package was handled.
      if (!fs::exists(dir / "import" / "Back" / file)) {
        throw std::runtime_error("the package did not reach Back:\n" + journal_of(dir / "log"));
      }
      const std::string journal = journal_of(dir / "log");
      // The importer can exit 0 and still log failures, so the journal is scanned too.
      if (journal.find("Error: ") != std::string::npos) throw std::runtime_error("the import reported errors:\n" + journal);

      psql_db.admin().exec("CHECKPOINT");
      // -1 runs the script in one transaction, ON_ERROR_STOP makes any failed call fail psql, and
      // -X skips the user's psqlrc.
      const double t_psql = seconds([&] {
        system_or_throw("psql -X -q -1 -v ON_ERROR_STOP=1 -d " + shell_quote(psql_db.name()) + " -f " +
                        shell_quote((dir / "calls.sql").string()) + " > /dev/null");
      });
      {
        // The block scope closes the stream, so the file is complete before psql reads it.
        std::ofstream(dir / "floor.sql") << floor_block(requests, package_id);
      }
      floor_db.admin().exec("CHECKPOINT");
      const double t_floor = seconds([&] {
        system_or_throw("psql -X -q -1 -v ON_ERROR_STOP=1 -d " + shell_quote(floor_db.name()) + " -f " +
                        shell_quote((dir / "floor.sql").string()) + " > /dev/null");
      });
      const std::string ours_counts = counts(import_db.admin());
      const std::string psql_counts = counts(psql_db.admin());
      const std::string floor_counts = counts(floor_db.admin());
      if (ours_counts != psql_counts || ours_counts != floor_counts) {
        throw std::runtime_error("the import, the script and the server loop applied different work: " + ours_counts +
                                 " against " + psql_counts + " and " + floor_counts);
      }
      // Reports the zipped package's size; the value from the last round is printed.
      document_bytes = fs::file_size(dir / "import" / "Back" / file);
      std::cout << fmt::format("round {}: import {:.2f} s, psql {:.2f} s, floor {:.2f} s, ratios {:.2f} and {:.2f}, "
                               "peak {:.1f} MB ({})\n",
                               round + 1, t_ours, t_psql, t_floor, t_ours / t_psql, t_ours / t_floor, round_peak,
                               ours_counts)
                << std::flush;
      // Round 0 always initialises, because ours / reference is 0/0 until then; after that the
      // lower ratio wins, so 10/9 = 1.11 gives way to 9.5/9.2 = 1.03.
      if (round == 0 || t_ours / t_psql < ours / reference) {
        ours = t_ours;
        reference = t_psql;
      }
      // Each comparison takes its own best round: a hiccup in one run decides neither.
      if (round == 0 || t_ours / t_floor < floor_ours / server_floor) {
        floor_ours = t_ours;
        server_floor = t_floor;
      }
      // Memory takes the worst round, not the best.
      peak = std::max(peak, round_peak);
    }

    const double ratio = ours / reference;
    const double floor_ratio = floor_ours / server_floor;
    std::cout << fmt::format("package: {} requests, zip {:.1f} MB\n", requests, document_bytes / 1e6);
    std::cout << fmt::format("figure: import_wall: {:.2f} s\n", ours);
    std::cout << fmt::format("figure: psql_script: {:.2f} s\n", reference);
    std::cout << fmt::format("figure: import_vs_psql: {:.2f}x (target <= {:.1f}x)\n", ratio, kTargetRatio);
    std::cout << fmt::format("figure: server_floor: {:.2f} s\n", server_floor);
    std::cout << fmt::format("figure: import_vs_floor: {:.2f}x (target <= {:.2f}x)\n", floor_ratio, kTargetFloorRatio);
    std::cout << fmt::format("figure: peak_rss: {:.1f} MB (target < {:.0f} MB)\n", peak, kTargetPeakMb);
    std::cout << std::flush;
    zun::bench::print_cpu_split();
    // Both ratios pass at equality; the memory peak must be strictly lower.
    const bool ok = ratio <= kTargetRatio && floor_ratio <= kTargetFloorRatio && peak < kTargetPeakMb;
    std::cout << (ok ? "targets met\n" : "TARGET MISSED\n");
    // Exit 0 when every target is met and 1 on a miss; failures of the run itself exit with 2
    // below.
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_import: " << e.what() << "\n";
    return 2;
  }
}
