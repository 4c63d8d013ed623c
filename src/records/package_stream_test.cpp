/*
 * Tests the package stream on small documents written to a temporary file: a table of well-formed,
 * oversized and malformed inputs checked by the error text they produce, the byte offset an error
 * names, and a document of 20000 records read to its end. read_all() drives the stream in the
 * order a caller must use, root, sections with their records, then finish, and keeps DocumentError
 * apart from other zun::Error faults.
 */
#include "records/package_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/error.hpp"
#include "records/document_error.hpp"
#include "support/files.hpp"

namespace zun::records {
namespace {

// Reads the whole document the way the import's first pass does; returns the error text (after
// "other: " when it is not a DocumentError), or "ok" and the number of records read.
std::string read_all(const std::string& path, PackageStreamLimits limits, int* records = nullptr) {
  try {
    PackageStream stream(path, limits);
    int count = 0;
    stream.root();
    // Each section's records are drained before asking for the next section.
    while (stream.next_section()) {
      while (stream.next_record()) ++count;
    }
    // Faults after the root's end, such as a further element or text, are found only here.
    stream.finish();
    if (records != nullptr) *records = count;
    return "ok";
  } catch (const DocumentError& e) {
    return e.what();
  } catch (const Error& e) {
    return std::string("other: ") + e.what();
  }
}

std::string write(const testing::TempDir& dir, const std::string& bytes) {
  const std::string path = (dir / "doc.xml").string();
  // Each call overwrites the same doc.xml, in binary so that NUL bytes and "\r\n" reach the stream
  // unchanged.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A declaration followed by an open root; each case adds its sections and closes the root itself.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root PackageId=\"{1}\">";
const std::string kRecord = "<RECHARGE><Id>1</Id><Amount>2.5</Amount></RECHARGE>";

struct Case {
  const char* name;
  std::string document;
  PackageStreamLimits limits;
  const char* expected;  // a part of the error, or "ok"
};

TEST(PackageStream, LimitsAndMalformedDocumentsAreRefusedWithTheirCauseAndOffset) {
  // Limits small enough that a few hundred bytes cross them.
  PackageStreamLimits tight;
  tight.max_record_bytes = 200;
  tight.max_tag_bytes = 100;
  tight.max_depth = 4;
  const std::string long_text(300, 'x');
  // In the size cases the record is "<R><T>" (6 bytes), the x's and "</T></R>" (8 bytes), so 186
  // x's make exactly 200 bytes and pass while 187 make 201 and fail. Depth Root, L, R, A is 4 and
  // passes; adding B makes 5. Causes such as a repeated attribute or an undeclared entity come
  // from XmlDocument::parse of the root tag or record bytes, and must still arrive as
  // DocumentError.
  const Case cases[] = {
      {"well-formed", kHead + "<RECHARGE_LIST>" + kRecord + kRecord + "</RECHARGE_LIST></Root>", tight, "ok"},
      {"record as large as allowed",
       kHead + "<L><R><T>" + std::string(200 - 14, 'x') + "</T></R></L></Root>", tight, "ok"},
      {"record one byte too large",
       kHead + "<L><R><T>" + std::string(200 - 13, 'x') + "</T></R></L></Root>", tight,
       "a record longer than the limit"},
      {"record far too large", kHead + "<L><R><T>" + long_text + "</T></R></L></Root>", tight,
       "a record longer than the limit"},
      {"tag too large", kHead + "<L><R a=\"" + long_text + "\"/></L></Root>", tight, "a tag longer than the limit"},
      {"root tag too large", "<Root a=\"" + long_text + "\">" + "</Root>", tight, "a tag longer than the limit"},
      {"nesting as deep as allowed", kHead + "<L><R><A></A></R></L></Root>", tight, "ok"},
      {"nesting too deep", kHead + "<L><R><A><B></B></A></R></L></Root>", tight,
       "elements nested deeper than the limit"},
      {"document type declaration", "<?xml version=\"1.0\"?><!DOCTYPE Root [<!ENTITY a \"b\">]><Root/>", {},
       "a document type declaration is not accepted"},
      {"UTF-16 with byte-order mark", std::string("\xFF\xFE<\0R\0/\0>\0", 10), {}, "not UTF-8"},
      {"UTF-16 without byte-order mark", std::string("<\0R\0/\0>\0", 8), {}, "not UTF-8"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kHead + "<L>" + kRecord + "</L></Root>", {}, "ok"},
      {"truncated inside a record", kHead + "<L><RECHARGE><Id>1</Id>", {}, "the document ends inside a record"},
      {"truncated inside a tag", kHead + "<L><RECHARGE", {}, "the document ends inside a tag"},
      {"truncated inside a section", kHead + "<L>" + kRecord, {}, "the document ends inside section \"L\""},
      {"truncated before the root's end", kHead, {}, "the document ends inside its root element"},
      {"mismatched end tag", kHead + "<L><R><A></B></R></L></Root>", {}, "closes \"A\""},
      {"element after the root", kHead + "</Root><Other/>", {}, "an element after the root element"},
      {"empty file", "", {}, "The package document is empty"},
      {"declaration and blanks only", "<?xml version=\"1.0\"?>\r\n  \r\n", {}, "has no root element"},
      {"comment only", "<!-- nothing here -->", {}, "has no root element"},
      {"text only", "just some text", {}, "text outside the root element"},
      {"text before the root", "text<Root/>", {}, "text outside the root element"},
      {"text after the root", kHead + "</Root>tail", {}, "text outside the root element"},
      {"repeated attribute of the root", "<Root a=\"1\" a=\"2\"/>", {}, "attribute \"a\" repeated"},
      {"repeated attribute of a record", kHead + "<L><R x=\"1\" x=\"1\"/></L></Root>", {}, "attribute \"x\" repeated"},
      {"undeclared entity", kHead + "<L><R><T>&nbsp;</T></R></L></Root>", {}, "an undeclared entity \"&nbsp;\""},
      {"bare ampersand", kHead + "<L><R><T>a & b</T></R></L></Root>", {}, "starts no reference"},
      {"reference to a control character", kHead + "<L><R><T>a&#x1B;[2Jb</T></R></L></Root>", {},
       "to a character XML does not allow"},
      {"raw control character", kHead + "<L><R><T>a\x01" "b</T></R></L></Root>", {}, "control character (0x01)"},
      {"character references of allowed characters", kHead + "<L><R><T>&#65;&#x42;&#x43A;&#9;</T></R></L></Root>", {},
       "ok"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One TempDir serves every case, each case replacing the file of the one before.
    const std::string result = read_all(write(dir, c.document), c.limits);
    if (std::string(c.expected) == "ok") {
      EXPECT_EQ(result, "ok");
    } else {
      EXPECT_NE(result.find(c.expected), std::string::npos) << result;
      // A leading "other: " would mean the fault was raised as a plain zun::Error.
      EXPECT_NE(result.rfind("other: ", 0), 0u) << "a fault of the document is a DocumentError";
    }
  }
}

TEST(PackageStream, TheErrorNamesTheByteOffsetOfTheFault) {
  testing::TempDir dir;
  // The stray end tag starts after the head, the section's start tag and one record.
  const std::string before = kHead + "<L>" + kRecord;
  // The innermost open element is the section L, so "</X>" is reported as closing it.
  const std::string result = read_all(write(dir, before + "</X></L></Root>"), {});
  EXPECT_NE(result.find("closes \"L\""), std::string::npos) << result;
  const auto at = result.find("(at byte ");
  ASSERT_NE(at, std::string::npos) << result;
  const std::size_t offset = std::stoul(result.substr(at + 9));
  // The offset points at or just past the faulty tag, never before it and never at the end.
  EXPECT_GE(offset, before.size());
  // fail() runs after the tag is consumed, so the offset lands just past "</X>", at before.size()
  // + 4.
  EXPECT_LE(offset, before.size() + 4);
}

TEST(PackageStream, ADocumentLargerThanTheReadBuffersStreamsEveryRecord) {
  testing::TempDir dir;
  std::string doc = kHead + "<L>";
  for (int i = 0; i < 20000; ++i) doc += kRecord;
  doc += "</L></Root>";
  int records = 0;
  EXPECT_EQ(read_all(write(dir, doc), {}, &records), "ok");
  // The count checks that no record is lost or read twice while the buffer is refilled and
  // compacted.
  EXPECT_EQ(records, 20000);
}

}  // namespace
}  // namespace zun::records
