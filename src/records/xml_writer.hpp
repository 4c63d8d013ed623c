// TXMLGenerator: the streaming writer of the package documents (the data document with root
// "RequestsData" and the order list with root "XmlOrderList"), producing their exact bytes:
// UTF-8 declaration, CR LF line ends, TAB indentation, self-closed empty elements, 1000 records
// per section. A data document written to a spool file keeps only a small buffer in memory
// whatever the number of records, and a section whose mapper fails is cut off the file again.
// XmlElementWriter is what a record's SaveToXml writes its fields through.
// One thread uses a generator (and its sections) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "records/package_header.hpp"
#include "records/persistent_object.hpp"

namespace zun {
class AtomicFile;
class ByteSink;
}

namespace zun::records {

class TXMLGenerator;
class SpoolWriter;

// The writer's output buffer: appends with one capacity check and no zero-filling.
class OutBuffer {
 public:
  void append(const char* data, std::size_t n) {
    if (n > m_capacity - m_size) grow(n);
    std::memcpy(m_data.get() + m_size, data, n);
    m_size += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  OutBuffer& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  void push_back(char c) {
    if (m_size == m_capacity) grow(1);
    m_data[m_size++] = c;
  }
  // Room for `n` more bytes at tail(); commit(end) takes what was written up to `end`.
  char* tail(std::size_t n) {
    if (n > m_capacity - m_size) grow(n);
    return m_data.get() + m_size;
  }
  void commit(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }
  std::size_t size() const { return m_size; }
  const char* data() const { return m_data.get(); }
  std::string_view view() const { return {m_data.get(), m_size}; }
  void truncate(std::size_t size) { m_size = size < m_size ? size : m_size; }
  void clear() { m_size = 0; }
  void reserve(std::size_t capacity) {
    if (capacity > m_capacity) grow(capacity - m_size);
  }

 private:
  void grow(std::size_t extra);
  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

// The element of one record: fields are appended as child elements holding text only.
// A record element holds either child elements or its own text (set_text), not both.
class XmlElementWriter {
 public:
  XmlElementWriter(const XmlElementWriter&) = delete;
  XmlElementWriter& operator=(const XmlElementWriter&) = delete;

  void add_integer(std::string_view name, std::int64_t value);
  void add_float15(std::string_view name, double value);
  // Float-9 in the document's float setting.
  void add_float9(std::string_view name, double value);
  // Text and Unicode text kinds: the UTF-8 bytes, escaped; the empty text gives "<Name/>".
  void add_text(std::string_view name, std::string_view value);
  void add_date_time(std::string_view name, DateTime value);
  void add_date(std::string_view name, DateTime value);
  // The element's own text.
  void set_text(std::string_view value);

 private:
  friend class TXMLGenerator;
  XmlElementWriter(OutBuffer& out, std::string_view name, int depth, int float_digits);
  void begin_child(std::string_view name);
  void end_child(std::string_view name);
  void finish();

  OutBuffer& m_out;
  std::string_view m_name;
  int m_depth;
  int m_float_digits;
  bool m_has_children = false;
  std::string m_text;
};

enum class DocumentKind { Data, OrderList };

class TXMLGenerator {
 public:
  // A section being filled: records go straight into the document, 1000 per section element,
  // further ones into fresh elements of the same name. discard() cuts the document back to
  // where the section began, as if it had never been started. The section ends when this
  // object is destroyed or the next one begins.
  class Section final : public RecordSink {
   public:
    Section(Section&& other) noexcept : m_gen(other.m_gen), m_id(other.m_id) { other.m_gen = nullptr; }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    Section& operator=(Section&&) = delete;
    ~Section() override;
    // Throws zun::Error when the spool file cannot be written.
    void add(std::unique_ptr<TPersistentObject> record) override;
    void add(const TPersistentObject* record);
    void discard() noexcept override;

   private:
    friend class TXMLGenerator;
    Section(TXMLGenerator& gen, std::uint64_t id) : m_gen(&gen), m_id(id) {}
    TXMLGenerator* m_gen;
    std::uint64_t m_id;
  };

  // Builds the document in memory when `spool_file` is empty; otherwise writes it as it goes
  // into a spool file: a hidden file of its own in `spool_file`'s folder (created now; throws
  // zun::Error when it cannot be), which nothing takes for a document. `spool_file` names the
  // document in error messages; no file of that name is made.
  TXMLGenerator(DocumentKind kind, PackageHeader header, std::filesystem::path spool_file = {});
  TXMLGenerator(const TXMLGenerator&) = delete;
  TXMLGenerator& operator=(const TXMLGenerator&) = delete;
  // Removes an unsaved spool file: a half-written document must not be mistaken for a package.
  ~TXMLGenerator();

  Section BeginSection(std::string section_name);
  // Adds `records` under `section_name`; nothing for an empty list. Null items are skipped
  // but count toward the 1000 records of a section.
  void AddSection(std::string_view section_name, const ObjectList& records);

  // Completes the document and stores it under `file_name` (trimmed of blanks and control
  // characters), replacing an existing file; the file appears complete and on disk, or not at
  // all. A spooled document is moved there and can be saved only once. Throws zun::Error with
  // the system's reason when the file cannot be written; the spool's own write failures
  // surface here at the latest.
  void SaveToFile(const std::string& file_name);

  // Sends every byte of a spooled document to `sink` too, as it goes to the spool, until the
  // document is saved: what a cut-off section takes back is taken back from the sink as well.
  // Set before anything was spooled; `sink` must outlive the generator or its SaveToFile.
  void copy_to(ByteSink& sink);

  // The spooled document is a working copy that need not outlive a crash of the machine
  // (AtomicFile::set_transient): it is written to disk only if the system decides to, and
  // SaveToFile does not wait for that.
  void set_transient();

  // The complete document of an in-memory generator (as SaveToFile would write it).
  std::string Text() const;

  const PackageHeader& header() const { return m_header; }
  // Bytes of the document so far (without the closing tags).
  std::uint64_t size() const { return m_flushed + m_buf.size(); }

 private:
  struct Mark {
    std::uint64_t offset;
    bool root_has_children;
  };

  void open_element();
  void close_element();
  void close_section();
  void add_record(std::uint64_t section_id, const TPersistentObject* record);
  void discard_section(std::uint64_t section_id) noexcept;
  void flush();
  void commit_spool(const std::filesystem::path& target);
  void cut_back(std::uint64_t offset);
  void recopy_from_spool(std::uint64_t offset) noexcept;
  std::string root_closing() const;

  PackageHeader m_header;
  int m_float_digits;
  std::string m_root_name;
  OutBuffer m_buf;              // the document after the first m_flushed bytes
  std::uint64_t m_flushed = 0;  // bytes already in the spool file
  bool m_root_has_children = false;

  std::filesystem::path m_spool;
  std::unique_ptr<AtomicFile> m_file;     // the spool, until saved
  std::unique_ptr<SpoolWriter> m_writer;  // writes full buffers to m_file in the background
  ByteSink* m_copy = nullptr;             // sees what goes to the spool
  bool m_transient = false;
  bool m_saved = false;
  std::string m_error;  // the first write failure of the spool; the document is then unusable

  std::uint64_t m_section_id = 0;  // of the latest section
  bool m_section_active = false;
  std::string m_section_name;
  Mark m_section_start{};
  bool m_element_open = false;  // a section element is started ...
  bool m_element_has_children = false;
  int m_in_element = 0;         // ... and holds this many records
};

// The order-list record: its one field, the data document's file name, is the element's text.
class TExportFile final : public TPersistentObject {
 public:
  explicit TExportFile(std::string file_name) : TPersistentObject("File"), FileName(std::move(file_name)) {}
  void SaveToXml(XmlElementWriter& element) const override;
  std::string FileName;
};

}  // namespace zun::records
