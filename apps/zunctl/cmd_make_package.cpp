// zunctl make-package: writes one inbound package the way the web side does, from a JSON
// description of its sections and records, so that operators and tests can feed ImportSvc
// without the portal. Every record goes through its request class: the spec's values are read
// by the class (which refuses a missing or malformed element like the import would) and the
// class writes the document. The package is built in a private temporary folder and appears
// in OUTDIR complete or not at all; an existing package of the same name is never replaced.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/printable.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/guid.hpp"
#include "db/session.hpp"
#include "records/package_header.hpp"
#include "records/request_factory.hpp"
#include "records/value_text.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "tool.hpp"
#include "zip/archive.hpp"

namespace zunctl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace zun::records;
using zun::DateTime;
using zun::printable;

// Limits on the spec, which comes from outside: generous for any real package, small enough
// that a damaged or hostile file cannot exhaust the machine.
constexpr std::uintmax_t kMaxSpecBytes = 256u << 20;
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxSections = 10'000;
constexpr std::size_t kMaxRecords = 5'000'000;
constexpr std::size_t kMaxElementsPerRecord = 64;
constexpr std::size_t kMaxTextBytes = 64u << 10;
constexpr std::size_t kMaxNameBytes = 64;

constexpr const char* kHelp = R"(Write one inbound package (the web side's "ZUNWebExport_" file) from SPEC.json.

SPEC.json is an object:
  "package_id"  optional: GUID in braces, e.g. "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}"
                (default: a new one)
  "emitent",    the OC's emitent (0-99999) and filial (0-99); --emitent and --filial
  "filial"      override them, and one of the two must give them
  "created"     optional: creation time "yyyy-mm-ddThh:nn:ss[.zzz]" (default: now); it names
                the file (with milliseconds) and is the header's DateTimeCreate
  "sections"    array of {"name": SECTION, "records": [RECORD, ...]}, written in this order;
                a name may repeat, and sections of more than 1000 records are split
SECTION is an inbound section name: RECHARGE_LIST, DEBIT_LIST, CHANGE_LIMIT_LIST,
BLOCK_CARD_LIST, CHANGE_HOLDER_LIST, CHANGE_CLIENT_STATE_LIST, STATUS_REQUEST_LIST,
PACKAGE_CONFIRM_LIST, CHANGE_CARD_ONLINE_LIMIT_LIST, CREATE_COUPON_LIST, COUPON_REQUEST_LIST,
NOTIFICATION_REQUEST_LIST, FLEET_MANAGER_LIST, CARD_DETAIL_LIST, CAN_CREATE_EC_REQUEST_LIST.
RECORD is an object of the record's elements by name (any letter case) with numbers or texts:
every element of the kind is required, amounts use "." ("12.5" or 12.5), date-times are
"yyyy-mm-ddThh:nn:ssZ". An element the kind does not have is an error. A CREATE_COUPON's
TypeVCLimitID is given in the web side's code and written in the OC's (1->2, 2->1, 3->0).

The document is zipped with the import archive password of the settings ([SECURITY]) and
named ZUNWebExport_<emitent:5><filial:2>_<yyyymmddhhnnsszzz>.zip; with --encrypt-for it is
encrypted for the OC's import key into the .dat of that name instead. The path of the
package is printed. Example: docs/make-package-example.json.)";

struct Options {
  std::string spec;
  std::string out_dir;
  std::optional<int> emitent;
  std::optional<int> filial;
  std::string public_key_file;
  std::string container = zun::crypto::kExportContainer;
};

std::string read_spec_file(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) fail("cannot read " + path + ": " + ec.message());
  if (size > kMaxSpecBytes) fail(fmt::format("{} is {} bytes; a spec may have at most {}", path, size, kMaxSpecBytes));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) fail("cannot read " + path);
  return text.str();
}

json parse_spec(const std::string& text, const std::string& path) {
  // The parser descends recursively: refuse deep nesting before it can exhaust the stack.
  const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) throw zun::Error(fmt::format("nested deeper than {} levels", kMaxDepth));
    return true;
  };
  try {
    return json::parse(text, limit_depth);
  } catch (const json::parse_error& e) {
    fail(fmt::format("{} is not valid JSON: {}", path, printable(e.what(), 200)));
  } catch (const zun::Error& e) {
    fail(fmt::format("{}: {}", path, e.what()));
  }
}

bool is_element_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The element names the record writes, in order.
std::vector<std::string> element_names(const TPersistentObject& record) {
  TXMLGenerator gen(DocumentKind::Data, {"{0}", 0, 0, DateTime()});
  gen.BeginSection("S").add(&record);
  const XmlDocument doc = XmlDocument::parse(gen.Text());
  std::vector<std::string> names;
  for (const auto& e : doc.root()->children().front().children().front().children()) names.emplace_back(e.name());
  return names;
}

// A spec record as the children of a record element, for the class to read.
std::string record_children(const json& record, const std::string& where) {
  if (!record.is_object()) fail(where + ": a record must be an object of elements");
  if (record.size() > kMaxElementsPerRecord) {
    fail(fmt::format("{}: {} elements; a record may have at most {}", where, record.size(), kMaxElementsPerRecord));
  }
  std::string xml;
  for (const auto& [name, value] : record.items()) {
    if (!is_element_name(name)) fail(where + ": \"" + printable(name) + "\" is not an element name");
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
      if (text.size() > kMaxTextBytes) {
        fail(fmt::format("{}: element \"{}\" holds {} bytes; at most {}", where, name, text.size(), kMaxTextBytes));
      }
    } else if (value.is_number_integer()) {
      text = value.dump();
    } else if (value.is_number_float()) {
      text = format_float15(value.get<double>());
    } else {
      fail(where + ": element \"" + name + "\" must be a number or a text");
    }
    xml += "<" + name + ">";
    append_xml_escaped(xml, text);
    xml += "</" + name + ">";
  }
  return xml;
}

std::unique_ptr<TPersistentObject> make_record(inbound::TRequestKind kind, const json& spec_record,
                                               const std::string& where) {
  auto record = inbound::TPersistentObjectFactory::CreateRequest(kind);
  const std::string element(record->ElementName());
  const std::string children = record_children(spec_record, where);
  try {
    const XmlDocument doc = XmlDocument::parse("<" + element + ">" + children + "</" + element + ">");
    record->LoadFromXml(*doc.root());
  } catch (const zun::Error& e) {
    fail(where + ": " + e.what());
  }
  std::set<std::string> known;
  std::string list;
  for (const std::string& name : element_names(*record)) {
    known.insert(lower(name));
    list += (list.empty() ? "" : ", ") + name;
  }
  for (const auto& item : spec_record.items()) {
    if (!known.count(lower(item.key()))) {
      fail(fmt::format("{}: {} has no element \"{}\" (its elements: {})", where, element, item.key(), list));
    }
  }
  return record;
}

int header_number(const json& spec, const char* key, std::optional<int> option, int max) {
  std::optional<long long> value;
  if (option) {
    value = *option;
  } else if (spec.contains(key)) {
    if (!spec[key].is_number_integer()) fail(fmt::format("\"{}\" must be an integer", key));
    value = spec[key].get<long long>();
  }
  if (!value) fail(fmt::format("no {0}: give --{0} or \"{0}\" in the spec", key));
  if (*value < 0 || *value > max) fail(fmt::format("{} {} is outside 0-{}", key, *value, max));
  return static_cast<int>(*value);
}

std::string read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string key;
  for (char c : text.str()) {
    if (!std::isspace(static_cast<unsigned char>(c))) key += c;
  }
  return key;
}

// Puts `from` into the folder of `to` under a hidden name, then links it to `to`: the package
// appears complete or not at all, and an existing file of that name is never replaced.
void publish(const fs::path& from, const fs::path& to) {
  const fs::path hidden = to.parent_path() / ("." + to.filename().string() + ".part");
  std::error_code ec;
  fs::copy_file(from, hidden, fs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot write " + hidden.string() + ": " + ec.message());
  const int linked = ::link(hidden.c_str(), to.c_str());
  const int link_errno = errno;
  fs::remove(hidden, ec);
  if (linked != 0) {
    if (link_errno == EEXIST) fail(to.string() + " exists already; it is left as it is");
    fail("cannot write " + to.string() + ": " + std::generic_category().message(link_errno));
  }
}

void make_package(const ToolContext& ctx, const Options& o) {
  const json spec = parse_spec(read_spec_file(o.spec), o.spec);
  if (!spec.is_object()) fail(o.spec + ": the spec must be a JSON object");
  for (const auto& item : spec.items()) {
    static const std::set<std::string> kKeys = {"package_id", "emitent", "filial", "created", "sections"};
    if (!kKeys.count(item.key())) fail(o.spec + ": unknown key \"" + printable(item.key()) + "\"");
  }

  PackageHeader header;
  header.emitent = header_number(spec, "emitent", o.emitent, 99999);
  header.filial = header_number(spec, "filial", o.filial, 99);
  if (spec.contains("package_id")) {
    if (!spec["package_id"].is_string() || !zun::crypto::IsRegistryGuid(spec["package_id"].get<std::string>())) {
      fail("\"package_id\" must be a GUID in braces, e.g. {0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}");
    }
    header.package_id = spec["package_id"].get<std::string>();
  } else {
    header.package_id = zun::crypto::NewGuid();
  }
  DateTime created = zun::SystemClock::instance().now();
  if (spec.contains("created")) {
    const auto text = spec["created"].is_string() ? spec["created"].get<std::string>() : std::string();
    const auto parsed = zun::db::parse_date_time(text);
    if (!parsed) fail("\"created\" must be a date-time \"yyyy-mm-ddThh:nn:ss[.zzz]\"");
    created = *parsed;
  }
  // The header carries whole seconds; the file name keeps the milliseconds.
  header.date_time_create = created.plus_ms(-created.parts().millisecond);

  if (!spec.contains("sections") || !spec["sections"].is_array()) fail(o.spec + ": \"sections\" must be an array");
  const json& sections = spec["sections"];
  if (sections.size() > kMaxSections) fail(fmt::format("{} sections; at most {}", sections.size(), kMaxSections));

  const std::string base = package_file_name(kInboundFilePrefix, header.emitent, header.filial, created, "");
  WorkFolder work("zunctl-package");
  const fs::path document = work.path() / (base + ".xml");
  {
    TXMLGenerator gen(DocumentKind::Data, header, work.path() / "spool");
    std::size_t total = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
      const json& section = sections[s];
      const std::string where = fmt::format("section {}", s + 1);
      if (!section.is_object() || !section.contains("name") || !section["name"].is_string()) {
        fail(where + ": a section must be an object with a \"name\" and \"records\"");
      }
      const std::string name = section["name"].get<std::string>();
      inbound::TRequestKind kind{};
      try {
        kind = inbound::TTypeRequestEnum::TypeOfSection(name);
      } catch (const zun::Error&) {
        fail(where + ": \"" + printable(name) + "\" is not an inbound section name (see --help)");
      }
      if (!section.contains("records") || !section["records"].is_array()) fail(where + " " + name + ": \"records\" must be an array");
      const json& records = section["records"];
      total += records.size();
      if (total > kMaxRecords) fail(fmt::format("more than {} records", kMaxRecords));
      if (records.empty()) continue;  // the web side writes no empty sections
      auto out = gen.BeginSection(name);
      for (std::size_t r = 0; r < records.size(); ++r) {
        out.add(make_record(kind, records[r], fmt::format("{} {} record {}", where, name, r + 1)));
      }
    }
    gen.SaveToFile(document.string());
  }

  const std::string zip = zun::zip::ZipFiles({document.string()}, work.path().string(), ctx.secrets().import_zip_password);
  fs::create_directories(o.out_dir);
  fs::path target;
  if (o.public_key_file.empty()) {
    target = fs::path(o.out_dir) / (base + ".zip");
    publish(zip, target);
  } else {
    const fs::path dat = work.path() / (base + ".dat");
    std::string error;
    if (!zun::crypto::EncryptExchangeFile(zip, dat.string(), read_key_file(o.public_key_file), o.container, error,
                                          ctx.key_folder())) {
      fail("cannot encrypt the package: " + error);
    }
    target = fs::path(o.out_dir) / (base + ".dat");
    publish(dat, target);
  }
  std::cout << target.string() << "\n";
}

void register_make_package(CLI::App& app, ToolContext& ctx) {
  auto* cmd = app.add_subcommand("make-package", "Write an inbound package (as the web side does) from a JSON spec");
  cmd->footer(kHelp);
  auto o = std::make_shared<Options>();
  cmd->add_option("SPEC", o->spec, "JSON description of the package (see below)")->required()->check(CLI::ExistingFile);
  cmd->add_option("OUTDIR", o->out_dir, "folder for the package (created when missing)")->required();
  cmd->add_option("--emitent", o->emitent, "the OC's emitent (overrides the spec)");
  cmd->add_option("--filial", o->filial, "the OC's filial (overrides the spec)");
  cmd->add_option("--encrypt-for", o->public_key_file,
                  "file with the OC's import public key (PUBLICKEYBLOB hex): write an encrypted .dat")
      ->check(CLI::ExistingFile);
  cmd->add_option("--container", o->container, "key container the encryption works in")->capture_default_str();
  cmd->callback([&ctx, o] { make_package(ctx, *o); });
}

ZUNCTL_COMMANDS(register_make_package);

}  // namespace
}  // namespace zunctl
