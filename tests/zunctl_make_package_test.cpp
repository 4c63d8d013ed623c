// zunctl make-package: the package of the documented example is read back by an independent
// reader (Python's zipfile and XML parser) for its name, header and element order, and its
// records read back through the request classes equal those of the spec; refused specs say
// why; an encrypted package opens with the OC's import key.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/secrets.hpp"
#include "crypto_test_util.hpp"
#include "records/request_coupons.hpp"
#include "records/request_factory.hpp"
#include "records/request_records.hpp"
#include "records/xml_reader.hpp"
#include "support/pg_fixture.hpp"
#include "zip/archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zun::crypto_testing;
using zun::testing::read_file;
using zun::testing::TempDir;
using zun::testing::write_file;
using namespace zun::records;
using namespace zun::records::inbound;

// Runs zunctl make-package on the documented example spec and checks the package in two
// independent ways. An embedded Python script opens the zip with the import password and prints
// facts and one tab-separated line per record. The same XML, unzipped here, is loaded through the
// request classes, and each record must equal the spec's record loaded by the same class. The
// format of kReader's output and the parser in the first test must change together. Other tests
// check the one-line reasons for refused specs, and an encrypted package made for a freshly
// generated ZUN_OC_IMPORT container.
const fs::path kExample = fs::path(ZUN_SOURCE_DIR) / "docs" / "make-package-example.json";
// The name is built from emitent 12 padded to five digits (00012), then filial 3 padded to two
// (03), then the spec's creation-time digits.
const char* kPackageName = "ZUNWebExport_0001203_20261210223115123";

// Reads the zip with the import password and prints: the member names; the root's attribute
// names in document order and values; per record its section, element, whether its children
// follow the key order of the spec's record, and the spec's record as element text (what the
// class must read back), tab-separated.
const char* kReader = R"PY(
import json, re, sys, zipfile
from xml.etree import ElementTree
from xml.sax.saxutils import escape
zip_path, password, spec_path = sys.argv[1:4]
spec = json.load(open(spec_path, encoding="utf-8"))
with zipfile.ZipFile(zip_path) as z:
    names = z.namelist()
    print("members", ",".join(names))
    data = z.read(names[0], pwd=password.encode())
print("declaration", data.startswith(b'<?xml version="1.0" encoding="utf-8"?>\r\n'))
print("crlf", b"\n" not in data.replace(b"\r\n", b""))
root_tag = re.search(rb"<RequestsData([^>]*)>", data).group(1).decode()
attrs = re.findall(r' (\w+)="([^"]*)"', root_tag)
print("attributes", ",".join(k for k, _ in attrs))
values = dict(attrs)
print("header", values["Emitent"], values["Filial"], values["DateTimeCreate"], values["Version"],
      bool(re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}", values["PackageId"])))
root = ElementTree.fromstring(data)
records = [(s.tag, r) for s in root for r in s]
wanted = [(s["name"], r) for s in spec["sections"] for r in s["records"]]
print("records", len(records), len(wanted))
def text(v):
    return escape(v) if isinstance(v, str) else str(v)
for (section, element), (spec_section, spec_record) in zip(records, wanted):
    children = [c.tag for c in element]
    same_order = section == spec_section and children == list(spec_record)
    xml = "".join("<%s>%s</%s>" % (k, text(v), k) for k, v in spec_record.items())
    limit = element.findtext("TypeVCLimitID")
    print("record", section, element.tag, same_order, limit if limit is not None else "-", xml, sep="\t")
)PY";

class MakePackageTest : public ::testing::Test {
 protected:
  zun::testing::TempDir dir;

  // As in the inspect tests: no settings file is read, and keys stay in the per-test keys
  // directory.
  CommandResult zunctl(const std::string& args) {
    return run(shell_quote((fs::path(ZUN_BIN_DIR) / "zunctl").string()) + " --config " +
               shell_quote((dir / "none.ini").string()) + " --key-dir " + shell_quote((dir / "keys").string()) + " " +
               args);
  }

  // Returns the spec path already shell-quoted, ready to splice into a command line.
  // RefusedSpecsSayWhy writes every case to the same spec.json.
  std::string write_spec(const std::string& name, const std::string& json) {
    write_file(dir / name, json);
    return shell_quote((dir / name).string());
  }
};

// Compares two records with R's operator== after dynamic_cast. If either record is not an R the
// result is false, so a record loaded as the wrong class never counts as equal.
template <class R>
bool equal_as(const TPersistentObject& a, const TPersistentObject& b) {
  const auto* x = dynamic_cast<const R*>(&a);
  const auto* y = dynamic_cast<const R*>(&b);
  return x != nullptr && y != nullptr && *x == *y;
}
using Equal = bool (*)(const TPersistentObject&, const TPersistentObject&);
// Indexed by TRequestKind.
const Equal kEqual[kRequestKindCount] = {
    equal_as<TRechargeRequest>,      equal_as<TDebitRequest>,         equal_as<TChangeLimitRequest>,
    equal_as<TBlockCardRequest>,     equal_as<TChangeHolderRequest>,  equal_as<TChangeClientState>,
    equal_as<TStatusRequest>,        equal_as<TPackageConfirm>,       equal_as<TOnlineLimitCardRequest>,
    equal_as<TCreateCouponRequest>,  equal_as<TCouponRequest>,        equal_as<TNotificationSubscribeRequest>,
    equal_as<TFleetManager>,         equal_as<TCardDetail>,           equal_as<TCanCreateECRequest>,
};

// Gets an empty record of the kind from the factory and fills it from the element. The spec side
// passes an <R> wrapper here, not a record element.
std::unique_ptr<TPersistentObject> load(TRequestKind kind, const XmlElement& element) {
  auto record = TPersistentObjectFactory::CreateRequest(kind);
  record->LoadFromXml(element);
  return record;
}

TEST_F(MakePackageTest, ExampleReadBackIndependentlyAndThroughTheClasses) {
  const auto made = zunctl("make-package " + shell_quote(kExample.string()) + " " + shell_quote((dir / "out").string()));
  ASSERT_EQ(made.status, 0) << made.output;
  const fs::path zip = dir / "out" / (std::string(kPackageName) + ".zip");
  // On success make-package prints nothing but the package path and a newline.
  EXPECT_EQ(made.output, zip.string() + "\n");
  ASSERT_TRUE(fs::exists(zip));

  write_file(dir / "reader.py", kReader);
  const zun::crypto::Secrets secrets;
  // The spec path lets the reader rebuild each spec record as XML, with keys in the spec's order.
  const auto read = run("python3 " + shell_quote((dir / "reader.py").string()) + " " + shell_quote(zip.string()) +
                        " " + shell_quote(secrets.import_zip_password) + " " + shell_quote(kExample.string()));
  ASSERT_EQ(read.status, 0) << read.output;
  std::istringstream lines(read.output);
  std::string line;
  std::vector<std::string> records;
  std::map<std::string, std::string> facts;
  // Lines starting with "record" and a tab keep their rest, after the 7-character prefix, in
  // order. Any other line splits at its first space into a name and a value: "header 12 3 ..."
  // becomes facts["header"].
  while (std::getline(lines, line)) {
    const auto blank = line.find(' ');
    if (line.rfind("record\t", 0) == 0) {
      records.push_back(line.substr(7));
    } else if (blank != std::string::npos) {
      facts[line.substr(0, blank)] = line.substr(blank + 1);
    }
  }
  EXPECT_EQ(facts["members"], std::string(kPackageName) + ".xml");
  EXPECT_EQ(facts["declaration"], "True");
  EXPECT_EQ(facts["crlf"], "True");
  // This checks attribute order within the root tag, not only that the attributes are present.
  EXPECT_EQ(facts["attributes"], "PackageId,Emitent,Filial,DateTimeCreate,Version");
  // The final True is Python's: PackageId matched the uppercase GUID-in-braces pattern.
  EXPECT_EQ(facts["header"], "12 3 2026-12-10T22:31:15Z 2.9.5.0 True");
  // The reader pairs records with zip(), which silently stops at the shorter list. Equal counts
  // make sure no record went unchecked.
  EXPECT_EQ(facts["records"], "15 15");
  ASSERT_EQ(records.size(), 15u) << read.output;

  // Through the classes: each record of the package equals the spec's record read by its
  // class, but for the coupon limit type, which goes out in the OC's code.
  ASSERT_TRUE(zun::zip::UnzipFile(zip.string(), (dir / "unzipped").string(), secrets.import_zip_password));
  const auto doc = XmlDocument::load_file(dir / "unzipped" / (std::string(kPackageName) + ".xml"));
  std::size_t r = 0;
  for (const auto& section : doc.root()->children()) {
    // The kind found from the section name indexes kEqual below, so that table must follow
    // TRequestKind's order.
    const TRequestKind kind = TTypeRequestEnum::TypeOfSection(section.name());
    for (const auto& element : section.children()) {
      ASSERT_LT(r, records.size());
      std::vector<std::string> fields;
      std::istringstream split(records[r++]);
      // Five fields: section, element, same-order flag, TypeVCLimitID or "-", and the spec record
      // as XML.
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 5u);
      SCOPED_TRACE(fields[0]);
      EXPECT_EQ(fields[1], element.name());
      EXPECT_EQ(fields[2], "True") << "elements in the order of the spec's record";
      const auto from_package = load(kind, element);
      // Wrapping the spec record in <R> lets it go through the same LoadFromXml as the packaged
      // element.
      const auto spec_doc = XmlDocument::parse("<R>" + fields[4] + "</R>");
      auto from_spec = load(kind, *spec_doc.root());
      // For coupon orders the package must carry TypeVCLimitID 2. The spec-side value is mapped
      // through oc_coupon_limit_type before the two records are compared.
      if (auto* order = dynamic_cast<TCreateCouponRequest*>(from_spec.get())) {
        EXPECT_EQ(fields[3], "2");
        order->TypeVCLimitID = oc_coupon_limit_type(order->TypeVCLimitID);
      }
      EXPECT_TRUE(kEqual[static_cast<int>(kind)](*from_package, *from_spec));
    }
  }
  // Every record line from the reader was matched by exactly one record in the package.
  EXPECT_EQ(r, records.size());

  // The same package again would have the same name: it is refused, the first one kept.
  const auto again = zunctl("make-package " + shell_quote(kExample.string()) + " " + shell_quote((dir / "out").string()));
  // The second run must fail with "exists already". The first zip must still unzip with the import
  // password, so it was not overwritten.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
  EXPECT_TRUE(zun::zip::UnzipFile(zip.string(), (dir / "again").string(), secrets.import_zip_password));
}

TEST_F(MakePackageTest, RefusedSpecsSayWhy) {
  // This is an unclosed prefix; each case closes the sections array and the object itself.
  const std::string header = R"({"emitent": 12, "filial": 3, "sections": [)";
  // Holds every RECHARGE element except Amount, so each case either adds Amount or leaves it out
  // on purpose.
  const std::string recharge =
      R"("Id": 1, "ClientId": 1, "ClientType": 1, "CardNumber": "7826", "ServiceId": 1, "DateCreate": "2026-12-10T09:00:00Z")";
  struct Case {
    const char* name;
    std::string spec;
    std::string args;
    const char* message;
  };
  // "key given twice" pairs Amount with amount, so keys are compared without regard to case.
  // "filial too large" keeps the spec's filial 3 and passes --filial 100: the override is
  // range-checked too. Both numeric cases give values that cannot be written exactly, one too long
  // and one with too many decimals.
  const Case cases[] = {
      {"decimal comma", header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge + R"(, "Amount": "12,5"}]}]})",
       "", "section 1 RECHARGE_LIST record 1: Element \"Amount\" of \"RECHARGE\" is not a valid number: \"12,5\""},
      {"missing element", header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge + "}]}]}", "",
       "section 1 RECHARGE_LIST record 1: Element \"Amount\" not found in \"RECHARGE\""},
      {"element of no kind",
       header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge + R"(, "Amount": 1, "Amuont": 2}]}]})", "",
       "RECHARGE has no element \"Amuont\" (its elements: Id, ClientId, ClientType, CardNumber, Amount, ServiceId, "
       "DateCreate)"},
      {"unknown section", header + R"({"name": "Recharge_List", "records": []}]})", "",
       "section 1: \"Recharge_List\" is not an inbound section name"},
      {"no emitent", R"({"filial": 3, "sections": []})", "", "no emitent: give --emitent or \"emitent\" in the spec"},
      {"filial too large", header + "]}", "--filial 100", "filial 100 is outside 0-99"},
      {"bad package id", R"({"package_id": "{1}", "emitent": 1, "filial": 1, "sections": []})", "",
       "\"package_id\" must be a GUID in braces"},
      {"nested too deep", header + R"({"name": "RECHARGE_LIST", "records": [{"Id": [[[[[[1]]]]]]}]}]})", "",
       "nested deeper than 8 levels"},
      {"not JSON", "{\"emitent\": 1,\x01}", "", "is not valid JSON"},
      {"value of no kind", header + R"({"name": "RECHARGE_LIST", "records": [{"Id": true}]}]})", "",
       "element \"Id\" must be a number or a text"},
      {"control character", header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge +
                                R"(, "Amount": 1, "Note": "a\u001b[2Jb"}]}]})",
       "", "section 1 RECHARGE_LIST record 1: a value holds a control character (0x1B)"},
      {"key given twice", header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge +
                              R"(, "Amount": 1, "amount": 2}]}]})",
       "", "section 1 RECHARGE_LIST record 1: key \"amount\" is given twice"},
      {"header key given twice", R"({"emitent": 1, "emitent": 2, "filial": 1, "sections": []})", "",
       "key \"emitent\" is given twice"},
      {"30-digit amount", header + R"({"name": "RECHARGE_LIST", "records": [{)" + recharge +
                              R"(, "Amount": 123456789012345678901234567890}]}]})",
       "", "element \"Amount\" = 123456789012345678901234567890 cannot be written exactly"},
      {"amount with more digits than the package carries", header + R"({"name": "RECHARGE_LIST", "records": [{)" +
                                                           recharge + R"(, "Amount": "12.345678901234567"}]}]})",
       "", "element \"Amount\" = 12.345678901234567 cannot be written exactly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = zunctl("make-package " + write_spec("spec.json", c.spec) + " " +
                          shell_quote((dir / "refused").string()) + " " + c.args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The not-JSON spec contains a raw 0x01 byte, and no reason may echo it back.
    EXPECT_EQ(r.output.find('\x01'), std::string::npos) << "control character echoed";
  }
  // A refusal writes nothing: the refused folder is either never created or left empty.
  EXPECT_FALSE(fs::exists(dir / "refused") && !fs::is_empty(dir / "refused"));
}

// Encrypted for the OC's import key, the package is a .dat that zunctl inspect opens with that
// container and lists by section; --emitent and --filial override the spec.
TEST_F(MakePackageTest, EncryptedForTheImportKey) {
  // Without --bits, keygen's standard output is taken as the public key file here.
  const auto key = zunctl("keygen ZUN_OC_IMPORT");
  ASSERT_EQ(key.status, 0) << key.output;
  write_file(dir / "import.pub", key.output);
  // --emitent 7 and --filial 1 override the spec's 12 and 3, so the name carries 00007 and 01,
  // that is 0000701.
  const auto made = zunctl("make-package " + shell_quote(kExample.string()) + " " + shell_quote((dir / "out").string()) +
                           " --emitent 7 --filial 1 --encrypt-for " + shell_quote((dir / "import.pub").string()));
  ASSERT_EQ(made.status, 0) << made.output;
  const fs::path dat = dir / "out" / "ZUNWebExport_0000701_20261210223115123.dat";
  EXPECT_EQ(made.output, dat.string() + "\n");
  // With --encrypt-for only the .dat remains; no plain zip is left beside it.
  EXPECT_FALSE(fs::exists(dir / "out" / "ZUNWebExport_0000701_20261210223115123.zip"));

  // No --container is passed. The listing has to succeed with only ZUN_OC_IMPORT in the key
  // directory.
  const auto listing = zunctl("inspect " + shell_quote(dat.string()));
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("emitent:    7\nfilial:     1\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("  RECHARGE_LIST                    1\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("  CAN_CREATE_EC_REQUEST_LIST       1\n"), std::string::npos) << listing.output;
}

}  // namespace
