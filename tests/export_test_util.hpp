// Helpers of the export tests: a journal that collects lines, the independent package reader
// (Python's zipfile and XML parser), and exchange parameters set through the database.
// Test-only; the journal may be written from any thread.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log_callback.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::export_testing {

using zun::testing::read_file;
using crypto_testing::run;
using crypto_testing::shell_quote;

// Journal lines as the callback received them (no time stamps).
class CollectedJournal {
 public:
  LogCallback callback() {
    return [this](const std::string& message, bool) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(message);
    };
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool has(const std::string& line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int count_prefix(const std::string& prefix) const {
    const auto l = lines();
    return static_cast<int>(
        std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  std::string text() const {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// What the independent reader found in a package zip.
struct PackageView {
  std::vector<std::string> entries;  // in archive order
  std::string data_root;
  std::string package_id;
  std::string emitent;
  std::string filial;
  std::string order_root;
  std::vector<std::string> order_files;
  std::vector<std::pair<std::string, int>> sections;  // of the data document, as written
  std::string error;  // the reader's output when it failed

  // Section names in document order, a section continued in further elements counted once.
  std::vector<std::string> section_names() const {
    std::vector<std::string> names;
    for (const auto& [name, count] : sections)
      if (names.empty() || names.back() != name) names.push_back(name);
    return names;
  }
  int records(const std::string& section) const {
    int n = 0;
    for (const auto& [name, count] : sections)
      if (name == section) n += count;
    return n;
  }
};

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

inline PackageView read_package(const std::filesystem::path& zip, const std::string& password) {
  const std::string script = std::string(ZUN_TEST_DATA_DIR) + "/export/read_package.py";
  const auto result =
      run("python3 " + shell_quote(script) + " " + shell_quote(zip.string()) + " " + shell_quote(password));
  PackageView view;
  if (result.status != 0) {
    view.error = result.output.empty() ? "reader failed" : result.output;
    return view;
  }
  std::istringstream in(result.output);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = split_tabs(line);
    if (f[0] == "ENTRY" && f.size() == 2) {
      view.entries.push_back(f[1]);
    } else if (f[0] == "DOC" && f.size() == 7) {
      if (f[2] == "RequestsData") {
        view.data_root = f[2];
        view.package_id = f[3];
        view.emitent = f[4];
        view.filial = f[5];
      } else {
        view.order_root = f[2];
      }
    } else if (f[0] == "SECTION" && f.size() == 4) {
      if (f[1] != "XmlOrderList.xml") view.sections.emplace_back(f[2], std::stoi(f[3]));
    } else if (f[0] == "FILE" && f.size() == 3) {
      view.order_files.push_back(f[2]);
    }
  }
  return view;
}

// What zunctl inspect reports: header fields and sections with their record counts (a section
// continued in further elements counted once, in order of first appearance).
struct InspectView {
  int status = -1;
  std::string output;
  std::string package_id;
  std::string emitent;
  std::string filial;
  std::vector<std::pair<std::string, int>> sections;
};

inline InspectView zunctl_inspect(const std::string& args) {
  InspectView view;
  const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") + " " + args);
  view.status = result.status;
  view.output = result.output;
  std::istringstream in(result.output);
  std::string line;
  bool in_sections = false;
  const auto value = [](const std::string& l) {
    const auto colon = l.find(':');
    std::string v = l.substr(colon + 1);
    v.erase(0, v.find_first_not_of(' '));
    return v;
  };
  while (std::getline(in, line)) {
    if (in_sections && line.rfind("  ", 0) == 0) {
      std::istringstream fields(line);
      std::string name;
      int count = 0;
      fields >> name >> count;
      view.sections.emplace_back(name, count);
    } else if (line.rfind("package id:", 0) == 0) {
      view.package_id = value(line);
    } else if (line.rfind("emitent:", 0) == 0) {
      view.emitent = value(line);
    } else if (line.rfind("filial:", 0) == 0) {
      view.filial = value(line);
    } else if (line == "sections:") {
      in_sections = true;
    }
  }
  return view;
}

// The reader's sections summed per name, in order of first appearance (as zunctl lists them).
inline std::vector<std::pair<std::string, int>> summed_sections(const PackageView& view) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& name : view.section_names()) {
    if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == name; }))
      out.emplace_back(name, view.records(name));
  }
  return out;
}

// A credential as the settings file stores it, encrypted with the built-in pass phrase.
inline std::string encrypt_credential(const std::string& text) {
  crypto::TEnDeCrypt c;
  c.SetPassword(crypto::Secrets{}.pass_phrase);
  return c.EncryptString(text, true);
}

// Connection.ini for a program under test on the test's own database: the libpq user (a
// trusted local login, so the password is a placeholder), both journals in `log_dir`, then
// `extra` (further sections) as given.
inline void write_connection_ini(const std::filesystem::path& file, const std::string& server,
                                 const std::filesystem::path& log_dir, const std::string& extra = {}) {
  const char* user = std::getenv("PGUSER");
  std::ofstream(file) << "[CONNECTION_OC]\nServer=" << server << "\nOraHome=0\nScheme=zun\nUserName="
                      << encrypt_credential(user ? user : "postgres") << "\nPassword=" << encrypt_credential("unused")
                      << "\n[LOG]\nLogOutPath=" << log_dir.string() << "\nLogInPath=" << log_dir.string() << "\n"
                      << extra;
}

inline void set_param(testing::AdminConnection& admin, const std::string& key, const std::string& value) {
  admin.exec("SELECT zun_export_out_pack.set_zun_param('" + key + "', '" + value + "')");
}

// Every file under `folder`, relative names, sorted.
inline std::vector<std::string> files_under(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zun::export_testing
