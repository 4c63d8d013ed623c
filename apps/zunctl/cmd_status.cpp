// zunctl status: one screen on the health of the exchange, from the OC database (status rows,
// outbound and inbound packages) and the folders of the exchange parameters. As a monitoring
// check its exit code is 0 healthy, 1 something is overdue or waiting, 2 no database.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "db/dm_connection.hpp"
#include "settings/params_storage.hpp"
#include "tool.hpp"

namespace zunctl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zun::settings::Program;

// Builds a health report of the exchange and prints it as text or JSON, with the exit code
// carrying the verdict. status reads the login and connects first; if that fails, it prints a
// short report and exits with 2 without calling gather. gather reads schedule parameters, the
// newest status row of each service, package counts and folder contents. Every failed check adds a
// line to problems, and only their absence makes the report healthy. print_text walks the same
// report that --json dumps, so it relies on the keys gather writes.
struct StatusOptions {
  bool json = false;
  int heartbeat_minutes = 30;  // the services' status-row interval
  int max_wait_minutes = 60;   // a package file waiting longer makes the exchange unhealthy
};

// files counts visible regular files. oldest_age_seconds stays empty when there were none or no
// modification time could be read.
struct FolderState {
  std::string path;
  std::int64_t files = 0;
  std::optional<double> oldest_age_seconds;
  std::string error;  // the folder could not be read
};

// Package files waiting directly in `folder` (not in its subfolders; hidden files are files
// still being written). "Error" and the outbox are made when first needed, so their absence
// is no fault.
FolderState look_into(const std::string& folder, bool missing_is_empty) {
  FolderState state;
  state.path = folder;
  // An unset folder parameter gives an empty path and an empty, error-free state.
  if (folder.empty()) return state;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // Only a missing folder is forgiven, and only when the caller allows it; any other error, or a
    // missing import folder, is reported.
    if (!(missing_is_empty && ec == std::errc::no_such_file_or_directory)) state.error = ec.message();
    return state;
  }
  // One reference time for the whole scan, so every age is measured against the same moment.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Dot-files and entries that are not regular files, or whose type cannot be read, are neither
    // counted nor aged.
    if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec)) continue;
    ++state.files;
    const auto written = entry.last_write_time(ec);
    // A file whose time cannot be read is counted but leaves the oldest age alone.
    if (ec) continue;
    const double age = std::chrono::duration<double>(now - written).count();
    if (!state.oldest_age_seconds || age > *state.oldest_age_seconds) state.oldest_age_seconds = age;
  }
  return state;
}

json folder_json(const FolderState& f) {
  json j{{"path", f.path}, {"files", f.files}};
  // No aged file gives null rather than 0. The error key is written only when set, which
  // print_text tests with contains.
  j["oldest_age_seconds"] = f.oldest_age_seconds ? json(*f.oldest_age_seconds) : json(nullptr);
  if (!f.error.empty()) j["error"] = f.error;
  return j;
}

// Folder values are joined with names by concatenation, so "/srv/in" becomes "/srv/in/" and then
// "/srv/in/Error"; an empty value stays empty so callers can still tell it is unset.
std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The one row of `sql`, its columns as text ("" for NULL), or nothing when there is none.
std::optional<json> one_row(zun::db::Session& session, const std::string& sql) {
  zun::db::RowSet rows = session.query(sql);
  std::optional<json> out;
  // Only the first row is read; any further rows are dropped when the set is closed.
  if (rows.next()) {
    json row = json::object();
    // Keys in lower case whatever case the server gives its column names (Oracle: upper).
    for (const auto& column : rows.columns()) {
      std::string key = column;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      row[key] = rows.is_null(column) ? json(nullptr) : json(rows.as_string(column));
    }
    out = std::move(row);
  }
  rows.close();
  return out;
}

// A NULL age counts as 0, so such a status row is never judged overdue; other values are parsed
// from the text one_row returns.
double number_of(const json& value) { return value.is_null() ? 0.0 : std::stod(value.get<std::string>()); }

// Truncates to whole seconds and picks the unit by size: 119 gives "119 s", 7199 gives "119 min",
// 7200 gives "2 h", 172800 gives "2 days".
std::string age_text(double seconds) {
  const auto s = static_cast<std::int64_t>(seconds);
  if (s < 120) return std::to_string(s) + " s";
  if (s < 2 * 3600) return std::to_string(s / 60) + " min";
  if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " days";
}

std::string text_or(const json& value, const std::string& none) {
  return value.is_null() ? none : value.get<std::string>();
}

// The packages the running import service keeps trying (the list it publishes in the import
// folder): file, attempts, last error and next try each. Null when there is no such list (no
// service has run there); the list says when it was written, since a stopped service leaves it.
json waiting_packages(const std::string& import_folder) {
  if (import_folder.empty()) return nullptr;
  // The folder arrives with its trailing slash from with_slash, so the file name is appended
  // directly.
  std::ifstream in(import_folder + ".importsvc-waiting.json", std::ios::binary);
  if (!in) return nullptr;
  try {
    json state = json::parse(in);
    // Unreadable, unparsable or misshaped content counts as no list, so it never makes the report
    // unhealthy.
    if (!state.is_object() || !state.contains("waiting") || !state["waiting"].is_array()) return nullptr;
    return state;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void print_waiting(const json& state) {
  if (state.is_null()) return;
  std::cout << "\nPackages waiting to be tried again (as of " << shown(state.value("updated", "?")) << ")\n";
  if (state["waiting"].empty()) std::cout << "  none\n";
  // Missing fields print as "?", 0 or empty; a next_try that is not a string prints as "not in
  // this run".
  for (const auto& w : state["waiting"]) {
    std::cout << "  " << shown(w.value("file", "?")) << ": " << w.value("attempts", 0) << " attempt(s), next try "
              << (w["next_try"].is_string() ? shown(w["next_try"].get<std::string>()) : std::string("not in this run"))
              << "\n    last error: " << shown(w.value("last_error", "")) << "\n";
  }
}

// Gathers the report; the problems that make it unhealthy go into "problems".
json gather(zun::db::Session& session, const StatusOptions& options) {
  const auto param = [&](const char* key) {
    return zun::settings::GetParam(key, session, false, Program::Export);
  };
  json report;
  json problems = json::array();
  // The few expressions whose SQL differs between the servers come from the session's dialect;
  // the rest is SQL that both understand.
  const zun::db::Dialect& sql = session.dialect();
  // The report time comes from the database clock, the same clock the status-row ages are computed
  // on; the dialect supplies the table-less query form.
  report["generated_at"] =
      one_row(session, "SELECT to_char(" + sql.now() + ", 'YYYY-MM-DD\"T\"HH24:MI:SS') AS now" +
                           std::string(sql.no_table()))->at("now");

  // The exporter writes its status row at the start of each cycle, so a long interval or a
  // schedule spaces its rows further apart than the heartbeat.
  std::int64_t export_interval = std::int64_t(options.heartbeat_minutes) * 60;
  // Example: heartbeat 30 gives 1800 s; Interval 2 with code 2 gives 7200 s, the larger, so the
  // exporter is overdue only after 14400 s. A non-zero ScheduleType raises the interval to at
  // least 86400 s.
  try {
    if (zun::settings::str_to_int(param("ScheduleType")) != 0) {
      export_interval = std::max<std::int64_t>(export_interval, 86400);
    } else {
      const int unit_code = zun::settings::str_to_int(param("RepeatEveryTimeHMS"));
      // Codes 0, 1 and 2 select seconds, minutes and hours. Any other code gives 0, so the product
      // is 0 and the heartbeat stays.
      const std::int64_t unit = unit_code == 0 ? 1 : unit_code == 1 ? 60 : unit_code == 2 ? 3600 : 0;
      export_interval = std::max<std::int64_t>(export_interval, zun::settings::str_to_int(param("Interval")) * unit);
    }
  } catch (const std::exception&) {
    // A schedule parameter the service itself would refuse: the heartbeat alone applies.
  }
  // Closes the transaction opened by the parameter reads before the status queries.
  session.rollback();

  struct ServiceRow {
    const char* name;
    const char* db_name;
    std::int64_t interval_seconds;
  };
  const ServiceRow services[] = {{"exportsvc", "ZUNOCOut", export_interval},
                                 {"importsvc", "ZUNOCIn", std::int64_t(options.heartbeat_minutes) * 60}};
  report["services"] = json::array();
  for (const auto& s : services) {
    json service{{"name", s.name}, {"status_name", s.db_name}, {"interval_seconds", s.interval_seconds}};
    // Newest row of the service, with id breaking ties between rows logged at the same moment; the
    // age in seconds is computed by the database through the dialect.
    const auto row = one_row(session, std::string(
        "SELECT to_char(logged_at, 'YYYY-MM-DD\"T\"HH24:MI:SS') AS time, status, message, "
        + sql.seconds_between(sql.now(), "logged_at") + " AS age "
        "FROM service_log WHERE service_name = '" + s.db_name + "' ORDER BY logged_at DESC, id DESC "
        "FETCH FIRST 1 ROWS ONLY"));
    bool overdue = true;
    if (row) {
      const double age = number_of(row->at("age"));
      service["last_status"] = {{"time", row->at("time")},
                                {"status", row->at("status")},
                                {"message", row->at("message")},
                                {"age_seconds", age}};
      // With the default 30 minutes, a row older than 3600 s is overdue; a service with no row at
      // all is overdue too.
      overdue = age > 2.0 * static_cast<double>(s.interval_seconds);
    } else {
      service["last_status"] = nullptr;
    }
    service["overdue"] = overdue;
    // The text quotes twice the interval, e.g. 3600 s shown as "60 min".
    if (overdue) {
      problems.push_back(std::string(s.name) + ": " +
                         (row ? "last status row is older than twice its interval (" +
                                    age_text(2.0 * static_cast<double>(s.interval_seconds)) + ")"
                              : std::string("no status row")));
    }
    report["services"].push_back(service);
  }

  json outbound;
  // Most recently entered package, delivered or not; delivered is null while send_date is.
  const auto last = one_row(session,
                            "SELECT package_id, to_char(datetime_create, 'YYYY-MM-DD\"T\"HH24:MI:SS') AS created, "
                            "to_char(send_date, 'YYYY-MM-DD\"T\"HH24:MI:SS') AS delivered "
                            "FROM packages ORDER BY entered_at DESC FETCH FIRST 1 ROWS ONLY");
  outbound["last_package"] = last ? *last : json(nullptr);
  // An aggregate without GROUP BY always returns one row, so the result is dereferenced unchecked;
  // count arrives as text and is parsed with stoll.
  const auto undelivered = one_row(
      session,
      "SELECT count(*) AS count, to_char(min(datetime_create), 'YYYY-MM-DD\"T\"HH24:MI:SS') AS oldest "
      "FROM packages WHERE send_date IS NULL");
  outbound["not_delivered"] = {{"count", std::stoll(undelivered->at("count").get<std::string>())},
                               {"oldest_created", undelivered->at("oldest")}};
  // Sent packages with no row in package_confirmations, and the earliest send date among them.
  const auto unconfirmed = one_row(
      session,
      "SELECT count(*) AS count, to_char(min(send_date), 'YYYY-MM-DD\"T\"HH24:MI:SS') AS oldest "
      "FROM packages p WHERE send_date IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM package_confirmations c WHERE c.package_id = p.package_id)");
  outbound["not_confirmed"] = {{"count", std::stoll(unconfirmed->at("count").get<std::string>())},
                               {"oldest_sent", unconfirmed->at("oldest")}};
  report["outbound"] = outbound;

  json inbound;
  // Inbound packages last received at or after the server's start of the current day.
  const auto today = one_row(session,
                             "SELECT count(*) AS count FROM inbound_packages "
                             "WHERE last_receipt >= " + sql.start_of_today());
  inbound["received_today"] = std::stoll(today->at("count").get<std::string>());
  const auto imported = one_row(session,
                                "SELECT package_id, to_char(last_receipt, 'YYYY-MM-DD\"T\"HH24:MI:SS') AS received "
                                "FROM inbound_packages WHERE state = 1 ORDER BY last_receipt DESC FETCH FIRST 1 ROWS ONLY");
  inbound["last_imported"] = imported ? *imported : json(nullptr);
  report["inbound"] = inbound;

  const std::string import_folder = with_slash(param("CFolderOCImport"));
  const std::string export_folder = with_slash(param("FolderExport"));
  // The folder parameters are the last database reads; the rollback closes their transaction
  // before the filesystem scans.
  session.rollback();
  const FolderState waiting = look_into(import_folder, false);
  // With an unset parameter, the derived path stays empty instead of becoming a bare "Error" or
  // "Outbox".
  const FolderState error = look_into(import_folder.empty() ? "" : import_folder + "Error", true);
  const FolderState outbox = look_into(export_folder.empty() ? "" : export_folder + "Outbox", true);
  report["folders"] = {{"import", folder_json(waiting)}, {"error", folder_json(error)}, {"outbox", folder_json(outbox)}};
  report["waiting_packages"] = waiting_packages(import_folder);
  // Files in "Error" are parked for the operator, not waiting: they are shown, not judged.
  const double limit = options.max_wait_minutes * 60.0;
  for (const auto& [label, f] : {std::pair<const char*, const FolderState*>{"import folder", &waiting},
                                 std::pair<const char*, const FolderState*>{"outbox", &outbox}}) {
    // An unreadable folder is a problem on its own, apart from the age check.
    if (!f->error.empty()) problems.push_back(std::string(label) + " " + f->path + " cannot be read: " + f->error);
    if (f->oldest_age_seconds && *f->oldest_age_seconds > limit)
      problems.push_back(std::string(label) + ": a file has waited " + age_text(*f->oldest_age_seconds) +
                         " (limit " + std::to_string(options.max_wait_minutes) + " min)");
  }
  report["problems"] = problems;
  report["healthy"] = problems.empty();
  // Reaching here means the connection worked; the unreachable case is written by status.
  report["database"] = {{"reachable", true}};
  return report;
}

void print_text(const json& r) {
  std::cout << "Exchange status at " << r["generated_at"].get<std::string>() << "\n\nServices\n";
  for (const auto& s : r["services"]) {
    std::cout << "  " << s["name"].get<std::string>() << "  ";
    if (s["last_status"].is_null()) {
      std::cout << "no status row";
    } else {
      const auto& l = s["last_status"];
      std::cout << "last status " << text_or(l["time"], "") << " " << text_or(l["status"], "") << " "
                << text_or(l["message"], "") << ", " << age_text(l["age_seconds"].get<double>()) << " ago";
    }
    // The interval shown is the one judged, which for the exporter may have been raised by its
    // schedule.
    std::cout << "; interval " << age_text(static_cast<double>(s["interval_seconds"].get<std::int64_t>()))
              << (s["overdue"].get<bool>() ? ": OVERDUE" : ": ok") << "\n";
  }
  const auto& o = r["outbound"];
  std::cout << "\nOutbound\n  last package               ";
  if (o["last_package"].is_null()) {
    std::cout << "none\n";
  } else {
    std::cout << text_or(o["last_package"]["package_id"], "") << " created "
              << text_or(o["last_package"]["created"], "?") << ", delivered "
              << text_or(o["last_package"]["delivered"], "not yet") << "\n";
  }
  std::cout << "  registered, not delivered  " << o["not_delivered"]["count"].get<std::int64_t>();
  // Counts print even when zero, but the oldest date only when there is one, since min over no
  // rows is NULL.
  if (!o["not_delivered"]["oldest_created"].is_null())
    std::cout << " (oldest created " << o["not_delivered"]["oldest_created"].get<std::string>() << ")";
  std::cout << "\n  sent, not confirmed        " << o["not_confirmed"]["count"].get<std::int64_t>();
  if (!o["not_confirmed"]["oldest_sent"].is_null())
    std::cout << " (oldest sent " << o["not_confirmed"]["oldest_sent"].get<std::string>() << ")";
  const auto& i = r["inbound"];
  std::cout << "\n\nInbound\n  received today             " << i["received_today"].get<std::int64_t>()
            << "\n  last imported              ";
  if (i["last_imported"].is_null())
    std::cout << "none\n";
  else
    std::cout << text_or(i["last_imported"]["package_id"], "") << " received "
              << text_or(i["last_imported"]["received"], "?") << "\n";
  std::cout << "\nFolders\n";
  for (const auto& [key, label] : {std::pair<const char*, const char*>{"import", "import folder"},
                                   {"error", "Error"},
                                   {"outbox", "outbox"}}) {
    const auto& f = r["folders"][key];
    // Labels are padded to 27 characters so the counts line up with the Outbound and Inbound
    // columns above.
    std::cout << "  " << label << std::string(27 - std::string(label).size(), ' ') << f["files"].get<std::int64_t>()
              << " file(s)";
    if (!f["oldest_age_seconds"].is_null())
      std::cout << ", oldest " << age_text(f["oldest_age_seconds"].get<double>());
    std::cout << "  " << f["path"].get<std::string>();
    if (f.contains("error")) std::cout << " (cannot be read: " << f["error"].get<std::string>() << ")";
    std::cout << "\n";
  }
  // gather always writes waiting_packages, possibly as null, and print_waiting prints nothing for
  // null.
  if (r.contains("waiting_packages")) print_waiting(r["waiting_packages"]);
  std::cout << "\nHealth: " << (r["healthy"].get<bool>() ? "OK" : "ATTENTION") << "\n";
  for (const auto& p : r["problems"]) std::cout << "  - " << p.get<std::string>() << "\n";
}

void status(const ToolContext& ctx, const StatusOptions& options) {
  zun::settings::TParamsStorage params(Program::Export);
  const std::string path = ctx.settings_path();
  std::string error;
  zun::db::TdmConnection connection;
  try {
    // Both the login read and the connect feed one error text, and their exceptions are caught
    // here, so either failure ends in exit code 2.
    if (!params.ReadConnectionSettings(path)) {
      error = "cannot read the database login from " + path + " (" + params.read_problem() + ")";
    } else {
      connection.settings = params.connect_settings();
      connection.Connect();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    // The short JSON keeps the healthy, database and problems keys of a full report, so a monitor
    // can read both the same way.
    if (options.json) {
      std::cout << json{{"healthy", false},
                        {"database", {{"reachable", false}, {"error", error}}},
                        {"problems", json::array({"database: " + error})}}
                       .dump(2)
                << "\n";
    } else {
      std::cout << "Database: cannot be reached: " << error << "\n\nHealth: DATABASE DOWN\n";
    }
    // Exit code 2 is raised only here, before gather runs.
    throw CommandExit{2};
  }
  const json report = gather(connection.session(), options);
  if (options.json)
    std::cout << report.dump(2) << "\n";
  else
    print_text(report);
  // The report is printed before exit code 1 is raised, so an unhealthy run still shows its
  // details.
  if (!report["healthy"].get<bool>()) throw CommandExit{1};
}

ZUNCTL_COMMANDS([](CLI::App& app, ToolContext& ctx) {
  // Held by a shared_ptr captured in the callback, so the values CLI11 parses into outlive this
  // lambda and reach status when the callback runs.
  auto options = std::make_shared<StatusOptions>();
  auto* cmd = app.add_subcommand(
      "status",
      "health of the exchange: status rows, packages, waiting files (exit 0 healthy, 1 overdue or waiting, "
      "2 database unreachable)");
  cmd->add_flag("--json", options->json, "print the report as JSON");
  cmd->add_option("--heartbeat-minutes", options->heartbeat_minutes,
                  "interval of the services' status rows; a row older than twice this is overdue (default 30)")
      ->check(CLI::Range(1, 100000));
  cmd->add_option("--max-wait-minutes", options->max_wait_minutes,
                  "a file waiting longer than this in the import folder or the outbox is a problem (default 60)")
      ->check(CLI::Range(0, 1000000));
  cmd->callback([&ctx, options] { status(ctx, *options); });
});

}  // namespace
}  // namespace zunctl
