// zunctl inspect: opens a package as a receiver would (".dat" decrypted with a container's key,
// ".zip" with either direction's archive password, or a bare ".xml"), checks its header and
// lists its sections with their record counts, reading the document by the import's own rules
// and limits (exit 1 where the import would refuse it). Work files go to a private temporary folder
// that is removed afterwards; the package itself is never changed.
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "zip/archive.hpp"
#include "crypto/endecrypt.hpp"
#include "records/package_header.hpp"
#include "records/package_stream.hpp"
#include "records/request_factory.hpp"
#include "records/xml_reader.hpp"
#include "tool.hpp"

namespace zunctl {
namespace {

namespace fs = std::filesystem;
using namespace zun::crypto;
using namespace zun::zip;
using namespace zun::records;

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

fs::path unzip(const fs::path& zip, const fs::path& into, const Secrets& secrets) {
  UnzipResult result;
  for (const std::string* password : {&secrets.export_zip_password, &secrets.import_zip_password}) {
    fs::remove_all(into);
    fs::create_directories(into);
    result = UnzipFile(zip.string(), into.string(), *password);
    if (result) return into;
    // Another password cannot help an archive that is hostile or broken.
    if (!result.password_failed) fail("damaged package: " + result.error);
  }
  fail("damaged package: the archive cannot be opened with either direction's password");
}

// The data document: the one the order list names, else the only other document.
fs::path data_document(const fs::path& folder) {
  const fs::path order_list = folder / kOrderListFileName;
  if (fs::exists(order_list)) {
    XmlDocument doc = XmlDocument::load_file(order_list);
    auto root = doc.root();
    auto section = root ? root->find(kOrderListSection) : std::nullopt;
    auto file = section ? section->find("File") : std::nullopt;
    if (!file) fail("damaged package: the order list names no data document");
    const fs::path named = folder / fs::path(file->text()).filename();
    std::error_code ec;
    if (!fs::exists(named, ec))
      fail("damaged package: the order list names \"" + shown(file->text()) + "\", which is not in the package");
    if (!fs::is_regular_file(named, ec))
      fail("damaged package: the order list names \"" + shown(file->text()) + "\", which is a folder of the package, not a document");
    return named;
  }
  std::vector<fs::path> documents;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && lower_extension(e.path()) == ".xml") documents.push_back(e.path());
  if (documents.size() != 1) fail(fmt::format("damaged package: expected one data document, found {}", documents.size()));
  return documents.front();
}

void inspect(const ToolContext& ctx, const std::string& package, const std::string& container) {
  const fs::path input(package);
  if (!fs::is_regular_file(input)) fail("no such file: " + shown(package));
  const Secrets secrets = ctx.secrets();
  WorkFolder work("zunctl-inspect");
  fs::path folder;
  const std::string ext = lower_extension(input);
  if (ext == ".dat") {
    const fs::path zip = work.path() / (input.stem().string() + ".zip");
    std::string error;
    require_container(ctx.key_folder(), container);
    if (!DecryptExchangeFile(input.string(), zip.string(), container, error, ctx.key_folder()))
      fail("damaged package: cannot decrypt with container " + shown(container) + ": " + error);
    folder = unzip(zip, work.path() / "content", secrets);
  } else if (ext == ".zip") {
    folder = unzip(input, work.path() / "content", secrets);
  } else if (ext == ".xml") {
    folder = input.parent_path().empty() ? fs::path(".") : input.parent_path();
  } else {
    fail("unknown package type " + shown(ext) + " (expected .dat, .zip or .xml)");
  }
  const fs::path document = ext == ".xml" ? input : data_document(folder);

  // The import's own reading: the streamed document with its limits, the data root and its
  // header, every section and record; an inbound document's records are read by their request
  // classes as the import reads them. Whatever the import would refuse fails here too.
  const bool inbound = document.filename().string().rfind(kInboundFilePrefix, 0) == 0;
  std::vector<std::string> order;
  std::map<std::string, std::size_t> counts;
  PackageHeader header;
  std::string root_name;
  try {
    PackageStream stream(document.string());
    const XmlElement root = stream.root();
    root_name = std::string(root.name());
    header = read_data_header(root);
    if (header.version != kFormatVersion)
      fail(fmt::format("package version \"{}\" differs from ours \"{}\"", shown(header.version), kFormatVersion));
    if (header.package_id.size() != 38 || header.package_id.front() != '{' || header.package_id.back() != '}')
      fail("damaged package: package id \"" + shown(header.package_id) + "\" is not a GUID in braces");
    // A section may be repeated (1000 records per element); counts add up under its name, in
    // the order the sections first appear.
    while (const auto section = stream.next_section()) {
      std::unique_ptr<TPersistentObject> request;
      if (inbound) {
        try {
          request = inbound::TPersistentObjectFactory::CreateRequest(inbound::TTypeRequestEnum::TypeOfSection(*section));
        } catch (const zun::Error& e) {
          fail("the import would refuse the package: section \"" + shown(*section) + "\": " + e.what());
        }
      }
      if (!counts.count(*section)) order.push_back(*section);
      std::size_t& count = counts[*section];
      while (const auto record = stream.next_record()) {
        ++count;
        if (!request) continue;
        try {
          request->LoadFromXml(*record->root());
        } catch (const zun::Error& e) {
          fail(fmt::format("the import would refuse the package: section \"{}\" record {}: {}", shown(*section), count,
                           e.what()));
        }
      }
    }
    stream.finish();
  } catch (const zun::Error& e) {
    fail(std::string("damaged package: ") + e.what());
  }

  std::cout << "document:   " << shown(document.filename().string()) << "\n"
            << "root:       " << shown(root_name) << "\n"
            << "package id: " << shown(header.package_id) << "\n"
            << "emitent:    " << header.emitent << "\n"
            << "filial:     " << header.filial << "\n"
            << "created:    " << header.date_time_create.iso() << "\n"
            << "version:    " << shown(header.version) << "\n"
            << "sections:\n";
  for (const auto& name : order) std::cout << fmt::format("  {:<32} {}\n", shown(name), counts[name]);
}

void register_inspect(CLI::App& app, ToolContext& ctx) {
  auto* cmd = app.add_subcommand("inspect", "Open a package (.dat, .zip or .xml), check its header and list its sections");
  auto package = std::make_shared<std::string>();
  auto container = std::make_shared<std::string>(kImportContainer);
  cmd->add_option("PACKAGE", *package, "the package file")->required();
  cmd->add_option("--container", *container, "key container that decrypts a .dat package")->capture_default_str();
  cmd->callback([&ctx, package, container] { inspect(ctx, *package, *container); });
}

ZUNCTL_COMMANDS(register_inspect);

}  // namespace
}  // namespace zunctl
