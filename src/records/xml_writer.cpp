/*
 * Writes package documents as bytes into an OutBuffer. TXMLGenerator writes the declaration and
 * the root start tag with the header attributes, but leaves that tag open until the first section
 * element or root_closing adds ">" or "/>". Sections fill section elements of at most
 * kRecordsPerSection records, and each record is written through an XmlElementWriter that likewise
 * leaves its start tag open. With a spool, the buffer goes to a SpoolWriter once it passes
 * kFlushThreshold, and m_flushed counts those bytes, so offsets span file and buffer. The first
 * spool failure is stored in m_error and rethrown afterwards.
 */
#include "records/xml_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>
#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/byte_sink.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "records/spool_writer.hpp"
#include "records/value_text.hpp"

namespace zun::records {
namespace {

// The buffer is written out once it holds this much; memory stays bounded by it plus one record.
constexpr std::size_t kFlushThreshold = 1 << 20;

// Gives the system text for an errno value, which is appended to the "Cannot write file" messages.
std::string system_reason(int err) { return std::generic_category().message(err); }

// append_tabs takes the first n of these eight tabs, so n must be at most 8; depths here reach 3.
constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t";

void append_tabs(OutBuffer& out, int n) { out.append(kTabs.data(), static_cast<std::size_t>(n)); }

// Reserves the longest possible text at tail(); the put_ function returns its end pointer, and
// commit keeps exactly the bytes it wrote.
void write_integer(OutBuffer& out, std::int64_t v) { out.commit(records::put_integer(out.tail(kMaxIntegerText), v)); }
void write_date_time(OutBuffer& out, DateTime v) { out.commit(records::put_date_time(out.tail(kDateTimeText), v)); }

// Strips bytes up to ' ' (blanks and control characters) from both ends, so " a.xml\r\n" becomes
// "a.xml". The unsigned cast keeps UTF-8 bytes of 0x80 and above.
std::string trim_file_name(const std::string& name) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t b = 0;
  std::size_t e = name.size();
  while (b < e && blank(name[b])) ++b;
  while (e > b && blank(name[e - 1])) --e;
  return name.substr(b, e - b);
}

}  // namespace

// Starts at 4096 or doubles, then keeps doubling until `extra` fits. For example, with size 0 and
// extra 10000 the capacity goes 4096, 8192, 16384. Old bytes are copied; the new part is left
// unfilled.
void OutBuffer::grow(std::size_t extra) {
  std::size_t capacity = m_capacity < 4096 ? 4096 : m_capacity * 2;
  while (capacity - m_size < extra) capacity *= 2;
  auto data = std::make_unique<char[]>(capacity);
  if (m_size > 0) std::memcpy(data.get(), m_data.get(), m_size);
  m_data = std::move(data);
  m_capacity = capacity;
}

// ---- XmlElementWriter ----

XmlElementWriter::XmlElementWriter(OutBuffer& out, std::string_view name, int depth,
                                   int float_digits)
    : m_out(out), m_name(name), m_depth(depth), m_float_digits(float_digits) {}

// The first child closes the record's start tag, which add_record left open, and children are
// indented one level deeper than the record.
void XmlElementWriter::begin_child(std::string_view name) {
  if (!m_has_children) {
    m_out += ">\r\n";
    m_has_children = true;
  }
  append_tabs(m_out, m_depth + 1);
  m_out.push_back('<');
  m_out += name;
  m_out.push_back('>');
}


// finish reuses this for the record's own closing tag, after writing its indentation.
void XmlElementWriter::end_child(std::string_view name) {
  m_out += "</";
  m_out += name;
  m_out += ">\r\n";
}

void XmlElementWriter::add_integer(std::string_view name, std::int64_t value) {
  begin_child(name);
  m_out.commit(put_integer(m_out.tail(kMaxIntegerText), value));
  end_child(name);
}

void XmlElementWriter::add_float15(std::string_view name, double value) {
  begin_child(name);
  m_out.commit(put_float15(m_out.tail(kMaxFloatText), value));
  end_child(name);
}

void XmlElementWriter::add_float9(std::string_view name, double value) {
  begin_child(name);
  // Uses the digits the generator chose: 9 for a data document, 6 for an order list.
  m_out.commit(put_float9(m_out.tail(kMaxFloatText), value, m_float_digits));
  end_child(name);
}

void XmlElementWriter::add_text(std::string_view name, std::string_view value) {
  // An empty value becomes a self-closed child, so begin_child, which writes ">", cannot be used
  // here.
  if (value.empty()) {
    if (!m_has_children) {
      m_out += ">\r\n";
      m_has_children = true;
    }
    append_tabs(m_out, m_depth + 1);
    m_out.push_back('<');
    m_out += name;
    m_out += "/>\r\n";
    return;
  }
  begin_child(name);
  append_xml_escaped(m_out, value);
  end_child(name);
}

void XmlElementWriter::add_date_time(std::string_view name, DateTime value) {
  begin_child(name);
  m_out.commit(put_date_time(m_out.tail(kDateTimeText), value));
  end_child(name);
}

void XmlElementWriter::add_date(std::string_view name, DateTime value) {
  begin_child(name);
  m_out.commit(put_date(m_out.tail(kDateText), value));
  end_child(name);
}

// Stores a copy; finish writes it only when no child was added.
void XmlElementWriter::set_text(std::string_view value) { m_text = value; }

// Writes one of three forms: a closing tag on its own indented line after children,
// "<Name>text</Name>" on one line, or "/>".
void XmlElementWriter::finish() {
  if (m_has_children) {
    append_tabs(m_out, m_depth);
    end_child(m_name);
  } else if (!m_text.empty()) {
    m_out.push_back('>');
    append_xml_escaped(m_out, m_text);
    end_child(m_name);
  } else {
    m_out += "/>\r\n";
  }
}

// ---- TXMLGenerator ----

TXMLGenerator::TXMLGenerator(DocumentKind kind, PackageHeader header,
                             std::filesystem::path spool_file)
    : m_header(std::move(header)),
      m_float_digits(kind == DocumentKind::Data ? 9 : 6),
      m_root_name(kind == DocumentKind::Data ? kDataRootName : kOrderListRootName),
      m_spool(std::move(spool_file)) {
  // Reserves 64 KiB beyond the threshold so a record that crosses it can mostly be appended before
  // the flush without growing the buffer.
  if (!m_spool.empty()) {
    m_file = std::make_unique<AtomicFile>(m_spool);
    m_buf.reserve(kFlushThreshold + 64 * 1024);
    m_writer = std::make_unique<SpoolWriter>(*m_file, kFlushThreshold + 64 * 1024);
  }
  // The root start tag stays open here; open_element or root_closing finishes it.
  m_buf += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<";
  m_buf += m_root_name;
  m_buf += " PackageId=\"";
  append_xml_escaped(m_buf, m_header.package_id);
  m_buf += "\" Emitent=\"";
  write_integer(m_buf, m_header.emitent);
  m_buf += "\" Filial=\"";
  write_integer(m_buf, m_header.filial);
  m_buf += "\" DateTimeCreate=\"";
  write_date_time(m_buf, m_header.date_time_create);
  m_buf += "\" Version=\"";
  append_xml_escaped(m_buf, m_header.version);
  m_buf += "\"";
}

TXMLGenerator::~TXMLGenerator() {
  m_writer.reset();  // the writer thread is done with the file before it is removed
  m_file.reset();
}

// Closes the previous section's open element. The new id makes older Section objects stale, and
// the mark keeps both the offset and whether the root was still empty, so discard can restore
// both.
TXMLGenerator::Section TXMLGenerator::BeginSection(std::string section_name) {
  close_section();
  m_section_id += 1;
  m_section_active = true;
  m_section_name = std::move(section_name);
  m_section_start = Mark{size(), m_root_has_children};
  return Section(*this, m_section_id);
}

// The Section goes out of scope at the end of this function, which closes its last element.
void TXMLGenerator::AddSection(std::string_view section_name, const ObjectList& records) {
  if (records.empty()) return;
  Section section = BeginSection(std::string(section_name));
  for (const auto& record : records) section.add(record.get());
}

// The first element of the whole document closes the root start tag; this element's own start tag
// stays open.
void TXMLGenerator::open_element() {
  if (!m_root_has_children) {
    m_buf += ">\r\n";
    m_root_has_children = true;
  }
  m_buf += "\t<";
  m_buf += m_section_name;
  m_element_open = true;
  m_element_has_children = false;
  m_in_element = 0;
}

// An element that got only null records ends self-closed.
void TXMLGenerator::close_element() {
  if (!m_element_open) return;
  if (m_element_has_children) {
    m_buf += "\t</";
    m_buf += m_section_name;
    m_buf += ">\r\n";
  } else {
    m_buf += "/>\r\n";
  }
  m_element_open = false;
  m_in_element = 0;
}

void TXMLGenerator::close_section() {
  close_element();
  m_section_active = false;
}

// Throws for a stale or ended section and after any spool failure. The counter goes up before the
// null check, so null records take a place without writing anything.
void TXMLGenerator::add_record(std::uint64_t section_id, const TPersistentObject* record) {
  if (section_id != m_section_id || !m_section_active) {
    throw zun::Error("Section \"" + m_section_name + "\" has already ended");
  }
  if (!m_error.empty()) throw zun::Error(m_error);
  // With 1000 records per element, the 1001st closes the current element and opens a fresh one of
  // the same name.
  if (!m_element_open || m_in_element == kRecordsPerSection) {
    close_element();
    open_element();
  }
  ++m_in_element;
  if (record == nullptr) return;
  if (!m_element_has_children) {
    m_buf += ">\r\n";
    m_element_has_children = true;
  }
  const std::string_view name = record->ElementName();
  m_buf += "\t\t<";
  m_buf += name;
  // The record's "\t\t<name" is already written; the writer at depth 2 adds ">" with children or
  // "/>" when empty.
  XmlElementWriter element(m_buf, name, 2, m_float_digits);
  record->SaveToXml(element);
  element.finish();
  // Only a spooling generator flushes; an in-memory one keeps everything in the buffer.
  if (m_writer && m_buf.size() >= kFlushThreshold) flush();
}

// Stale or ended sections are ignored. The section stays active, so later records start a fresh
// element. Restoring root_has_children reopens the root start tag when this was the first section.
void TXMLGenerator::discard_section(std::uint64_t section_id) noexcept {
  if (section_id != m_section_id || !m_section_active) return;
  cut_back(m_section_start.offset);
  m_root_has_children = m_section_start.root_has_children;
  m_element_open = false;
  m_in_element = 0;
}

// When the mark is still in the buffer, only the buffer shrinks. Otherwise it waits for the
// writer, truncates the spool and seeks back, and rebuilds the copy. Failures are stored in
// m_error instead of thrown, since discard is noexcept.
void TXMLGenerator::cut_back(std::uint64_t offset) {
  if (offset >= m_flushed) {
    m_buf.truncate(static_cast<std::size_t>(offset - m_flushed));
    return;
  }
  m_buf.clear();
  // Sets m_flushed to the offset, so size() equals the mark again.
  m_flushed = offset;
  if (const int err = m_writer->drain(); err != 0) {
    if (m_error.empty()) m_error = "Cannot write file \"" + m_spool.string() + "\". " + system_reason(err);
    return;
  }
  if (::ftruncate(m_file->fd(), static_cast<off_t>(offset)) != 0 ||
      ::lseek(m_file->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    if (m_error.empty()) {
      m_error = "Cannot write file \"" + m_spool.string() + "\". " + system_reason(errno);
    }
    return;
  }
  if (m_copy != nullptr) recopy_from_spool(offset);
}

void TXMLGenerator::recopy_from_spool(std::uint64_t offset) noexcept {
  try {
    // The copy may only be able to go back further than the cut; what lies between is still
    // in the spool.
    std::uint64_t at = m_copy->truncate(offset);
    // The sink's truncate returns where it actually stopped, which may be before `offset`. The
    // bytes from there up to `offset` are read back from the spool in 1 MiB chunks.
    std::vector<char> chunk(1 << 20);
    while (at < offset) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), offset - at));
      const ssize_t n = ::pread(m_file->fd(), chunk.data(), want, static_cast<off_t>(at));
      // EINTR is retried; a read of zero bytes counts as EIO, since the spool must hold those
      // bytes.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        throw zun::Error("Cannot read file \"" + m_spool.string() + "\". " + system_reason(n < 0 ? errno : EIO));
      }
      m_copy->append({chunk.data(), static_cast<std::size_t>(n)});
      at += static_cast<std::uint64_t>(n);
    }
  } catch (const std::exception& e) {
    if (m_error.empty()) m_error = e.what();
  }
}

// The flag also reaches the copy that commit_spool makes across file systems.
void TXMLGenerator::set_transient() {
  m_transient = true;
  if (m_file) m_file->set_transient();
}

// Allowed only in spool mode, before the first flush and before saving; otherwise the sink would
// miss bytes.
void TXMLGenerator::copy_to(ByteSink& sink) {
  if (m_spool.empty() || m_flushed != 0 || m_saved) {
    throw zun::Error("The document \"" + m_spool.string() + "\" cannot be copied from here on");
  }
  m_copy = &sink;
}

void TXMLGenerator::flush() {
  // After a failure nothing more is written, and the stored reason is rethrown.
  if (!m_error.empty()) throw zun::Error(m_error);
  const std::size_t size = m_buf.size();
  if (m_copy != nullptr) {
    try {
      // The copy receives the bytes before the writer, and a sink failure also makes the document
      // unusable.
      m_copy->append(m_buf.view());
    } catch (const std::exception& e) {
      m_error = e.what();
      throw zun::Error(m_error);
    }
  }
  if (const int err = m_writer->submit(m_buf); err != 0) {
    m_error = "Cannot write file \"" + m_spool.string() + "\". " + system_reason(err);
    throw zun::Error(m_error);
  }
  // Uses the size taken before submit, which receives the buffer itself.
  m_flushed += size;
}

std::string TXMLGenerator::root_closing() const {
  // A root with no section is self-closed.
  if (!m_root_has_children) return "/>\r\n";
  return "</" + m_root_name + ">\r\n";
}

// Closes an open element and the root in a copy, so the generator can still take records. The view
// holds only unflushed bytes, so the result is whole only for an in-memory generator.
std::string TXMLGenerator::Text() const {
  std::string out(m_buf.view());
  if (m_element_open) {
    out += m_element_has_children ? "\t</" + m_section_name + ">\r\n" : std::string("/>\r\n");
  }
  out += root_closing();
  return out;
}

void TXMLGenerator::commit_spool(const std::filesystem::path& target) {
  try {
    m_file->commit_as(target, Replace::Yes);
  } catch (const FileError& e) {
    // Anything other than a cross-file-system rename, or a failure after the commit, is rethrown
    // as it is.
    if (e.code() != EXDEV || m_file->committed()) throw;
    // The target is on another file system: the spool is copied there, then dropped.
    UniqueFd spool(::open(m_file->temp_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!spool) throw zun::Error("Cannot write file \"" + m_spool.string() + "\". " + system_reason(errno));
    AtomicFile copy(target);
    if (m_transient) copy.set_transient();
    copy.copy_from(spool.get(), m_spool);
    copy.commit(Replace::Yes);
  }
}

void TXMLGenerator::SaveToFile(const std::string& file_name) {
  const std::filesystem::path target = trim_file_name(file_name);
  close_section();
  // In memory the buffer is kept, so the document can be saved again or written to another name.
  if (m_spool.empty()) {
    AtomicFile file(target);
    file.write(m_buf.view());
    file.write(root_closing());
    file.commit(Replace::Yes);
    return;
  }
  if (m_saved) throw zun::Error("The document \"" + m_spool.string() + "\" has already been saved");
  m_buf += root_closing();
  flush();
  // Every submitted buffer must be on the spool before it is committed; the writer is then
  // stopped.
  if (const int err = m_writer->drain(); err != 0) {
    m_error = "Cannot write file \"" + m_spool.string() + "\". " + system_reason(err);
    throw zun::Error(m_error);
  }
  m_writer.reset();
  try {
    commit_spool(target);
  } catch (const zun::Error& e) {
    // The spool is closed and cannot be saved again: it goes now, not with the generator.
    m_error = e.what();
    m_file.reset();
    throw;
  }
  // After success the spool has become the target file, the copy is detached, and further saves
  // are refused.
  m_file.reset();
  m_saved = true;
  m_copy = nullptr;
}

// ---- Section ----

TXMLGenerator::Section::~Section() {
  // Closes only if this section is still the latest and active; a moved-from section has a null
  // m_gen.
  if (m_gen != nullptr && m_gen->m_section_id == m_id && m_gen->m_section_active) m_gen->close_section();
}

void TXMLGenerator::Section::add(std::unique_ptr<TPersistentObject> record) {
  // The record is destroyed when this returns, so the generator uses it only during the call.
  m_gen->add_record(m_id, record.get());
}

void TXMLGenerator::Section::add(const TPersistentObject* record) { m_gen->add_record(m_id, record); }

void TXMLGenerator::Section::discard() noexcept {
  if (m_gen != nullptr) m_gen->discard_section(m_id);
}

// ---- TExportFile ----

void TExportFile::SaveToXml(XmlElementWriter& element) const { element.set_text(FileName); }

}  // namespace zun::records
