#include "zip/zip_stream.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace zun::zip {

namespace {

// Big enough that a block compresses as well as one long stream does, small enough that a
// few in flight per core stay a few MB.
constexpr std::size_t kBlockBytes = 1 << 20;
// libdeflate's level 6 makes package documents about 6% smaller than gzip -6 does, at half
// zlib's CPU time.
constexpr int kLevel = 6;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kPaddingExtraBytes = 20;  // room for a Zip64 field in the local header
constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & kMax32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

// The traditional PKWARE cipher: three keys stepped by every plain byte. Its whole state is
// these twelve bytes, so a cut-back can rewind it.
struct ZipCryptoKeys {
  std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;

  static std::uint32_t crc_byte(std::uint32_t crc, unsigned char b) {
    static const z_crc_t* table = get_crc_table();
    return static_cast<std::uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
  }
  void update(unsigned char plain) {
    k0 = crc_byte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crc_byte(k2, static_cast<unsigned char>(k1 >> 24));
  }
  unsigned char stream_byte() const {
    const std::uint32_t t = (k2 | 2) & 0xFFFF;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
  }
  void encrypt(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char plain = data[i];
      data[i] = plain ^ stream_byte();
      update(plain);
    }
  }
};

std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string reason(int code) { return std::generic_category().message(code); }

// One block of an entry: compressed on a helper thread into deflate blocks that end on a byte
// boundary without closing the stream, so blocks can be joined.
struct Block {
  std::vector<char> input;  // dropped once compressed
  std::size_t size = 0;     // of the input
  std::vector<unsigned char> output;
  std::uint32_t crc = 0;
  bool done = false;
  bool failed = false;
};

// Where the entry stood before a block went into the file: enough to take it back out.
struct WrittenBlock {
  std::uint64_t input_offset;  // of the entry's bytes
  std::uint64_t file_offset;
  std::uint64_t compressed;    // of the entry, before this block
  std::uint32_t crc;           // of the entry, before this block
  ZipCryptoKeys keys;
};

struct EntryRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t time = 0, date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0, offset = 0;
};

}  // namespace

// How much nicer than the rest of the process the compressing helpers are.
constexpr int kWorkerNice = 10;

class ZipStream::Impl {
 public:
  Impl(std::filesystem::path zip_name, std::string password, unsigned threads)
      : m_file(std::move(zip_name)), m_password(std::move(password)) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    m_max_in_flight = 2 * threads + 1;
    for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { work(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_jobs_changed.notify_all();
    for (auto& t : m_workers) t.join();
  }

  void begin_entry(const std::string& name, std::time_t modified) {
    if (m_entry_open) throw zun::Error("Cannot add " + name + " to " + m_file.target().string() + ": an entry is open");
    EntryRecord e;
    e.name = name;
    e.offset = m_offset;
    e.flags = kFlagDescriptor | (m_password.empty() ? 0 : kFlagEncrypted) | (is_ascii(name) ? 0 : kFlagUtf8);
    std::tie(e.time, e.date) = dos_time_date(modified);
    std::string header;
    put32(header, 0x04034b50);
    put16(header, 20);
    put16(header, e.flags);
    put16(header, 8);
    put16(header, e.time);
    put16(header, e.date);
    put32(header, 0);  // CRC and sizes follow the data (flag 8): they are not known yet
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<std::uint32_t>(name.size()));
    put16(header, kPaddingExtraBytes);
    header += name;
    // A registered padding field (0xA220) that readers skip; it becomes the Zip64 field if the
    // entry outgrows 4 GB.
    put16(header, 0xA220);
    put16(header, kPaddingExtraBytes - 4);
    put16(header, 0xA028);
    put16(header, 0);
    header.append(kPaddingExtraBytes - 8, '\0');
    write_raw(header);

    m_keys = ZipCryptoKeys{};
    m_entry = std::move(e);
    if (!m_password.empty()) {
      for (const char c : m_password) m_keys.update(static_cast<unsigned char>(c));
      // With the sizes after the data, the check byte is the high byte of the time, not of the
      // CRC, which is not known yet: the rule every reader applies when flag 8 is set.
      std::array<unsigned char, 12> head{};
      if (::getrandom(head.data(), 11, 0) != 11) {
        std::random_device device;
        for (std::size_t i = 0; i < 11; ++i) head[i] = static_cast<unsigned char>(device());
      }
      head[11] = static_cast<unsigned char>(m_entry.time >> 8);
      m_keys.encrypt(head.data(), head.size());
      write_raw({reinterpret_cast<const char*>(head.data()), head.size()});
      m_entry.compressed = head.size();
    }
    m_entry.crc = 0;
    m_entry.size = 0;
    m_submitted = 0;
    m_written.clear();
    m_pending.clear();
    m_entry_open = true;
  }

  void append(std::string_view data) {
    require_entry();
    while (!data.empty()) {
      if (m_pending.capacity() < kBlockBytes) m_pending.reserve(kBlockBytes);
      const std::size_t n = std::min(data.size(), kBlockBytes - m_pending.size());
      m_pending.insert(m_pending.end(), data.data(), data.data() + n);
      data.remove_prefix(n);
      if (m_pending.size() == kBlockBytes) submit_pending();
    }
  }

  std::uint64_t truncate(std::uint64_t size) {
    require_entry();
    if (size >= m_submitted) {
      if (size - m_submitted < m_pending.size()) m_pending.resize(static_cast<std::size_t>(size - m_submitted));
      return std::min(size, m_submitted + m_pending.size());
    }
    write_done(0);
    auto it = std::upper_bound(m_written.begin(), m_written.end(), size,
                               [](std::uint64_t s, const WrittenBlock& w) { return s < w.input_offset; });
    // it > begin: the first block starts at 0 <= size.
    --it;
    const WrittenBlock back = *it;
    m_written.erase(it, m_written.end());
    if (::ftruncate(m_file.fd(), static_cast<off_t>(back.file_offset)) != 0 ||
        ::lseek(m_file.fd(), static_cast<off_t>(back.file_offset), SEEK_SET) < 0) {
      throw_write_error(errno);
    }
    m_offset = back.file_offset;
    m_entry.compressed = back.compressed;
    m_entry.crc = back.crc;
    m_entry.size = back.input_offset;
    m_keys = back.keys;
    m_submitted = back.input_offset;
    m_pending.clear();
    return back.input_offset;
  }

  std::uint64_t entry_size() const { return m_submitted + m_pending.size(); }

  void end_entry() {
    require_entry();
    submit_pending();
    write_done(0);
    // An empty final block of fixed codes closes the stream the blocks left open.
    unsigned char last[2] = {0x03, 0x00};
    write_entry_bytes(last, sizeof last);
    const bool zip64 = m_entry.size >= kMax32 || m_entry.compressed >= kMax32;
    if (zip64) patch_local_header_for_zip64();
    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, m_entry.crc);
    if (zip64) {
      put64(descriptor, m_entry.compressed);
      put64(descriptor, m_entry.size);
    } else {
      put32(descriptor, static_cast<std::uint32_t>(m_entry.compressed));
      put32(descriptor, static_cast<std::uint32_t>(m_entry.size));
    }
    write_raw(descriptor);
    m_entries.push_back(m_entry);
    m_entry_open = false;
  }

  void add_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw zun::Error("Cannot open file " + path.string() + ": " + reason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw zun::Error("Cannot read file " + path.string() + ": " + reason(errno));
    if (!S_ISREG(st.st_mode)) throw zun::Error("Cannot zip " + path.string() + ": not a regular file");
    begin_entry(path.filename().string(), st.st_mtim.tv_sec);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw zun::Error("Cannot read file " + path.string() + ": " + reason(errno));
      }
      if (n == 0) break;
      append({buffer.data(), static_cast<std::size_t>(n)});
    }
    end_entry();
  }

  std::string commit_under_free_name() {
    if (m_entry_open) end_entry();
    const std::uint64_t directory_offset = m_offset;
    std::string directory;
    bool zip64_end = m_entries.size() >= 0xFFFF;
    for (const auto& e : m_entries) {
      std::string extra;
      if (e.size >= kMax32) put64(extra, e.size);
      if (e.compressed >= kMax32) put64(extra, e.compressed);
      if (e.offset >= kMax32) put64(extra, e.offset);
      const bool zip64 = !extra.empty();
      if (zip64) {
        std::string field;
        put16(field, 0x0001);
        put16(field, static_cast<std::uint32_t>(extra.size()));
        extra = field + extra;
      }
      const std::uint16_t version = zip64 ? 45 : 20;
      put32(directory, 0x02014b50);
      put16(directory, (3u << 8) | version);  // made on Unix: the attributes are Unix modes
      put16(directory, version);
      put16(directory, e.flags);
      put16(directory, 8);
      put16(directory, e.time);
      put16(directory, e.date);
      put32(directory, e.crc);
      put32(directory, clamp32(e.compressed));
      put32(directory, clamp32(e.size));
      put16(directory, static_cast<std::uint32_t>(e.name.size()));
      put16(directory, static_cast<std::uint32_t>(extra.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, (0100644u) << 16);
      put32(directory, clamp32(e.offset));
      directory += e.name;
      directory += extra;
    }
    write_raw(directory);
    const std::uint64_t directory_size = directory.size();
    zip64_end = zip64_end || directory_offset >= kMax32 || directory_size >= kMax32;
    std::string end;
    if (zip64_end) {
      const std::uint64_t zip64_end_offset = m_offset;
      put32(end, 0x06064b50);
      put64(end, 44);
      put16(end, (3u << 8) | 45);
      put16(end, 45);
      put32(end, 0);
      put32(end, 0);
      put64(end, m_entries.size());
      put64(end, m_entries.size());
      put64(end, directory_size);
      put64(end, directory_offset);
      put32(end, 0x07064b50);
      put32(end, 0);
      put64(end, zip64_end_offset);
      put32(end, 1);
    }
    const auto count16 = static_cast<std::uint32_t>(std::min<std::size_t>(m_entries.size(), 0xFFFF));
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, count16);
    put16(end, count16);
    put32(end, clamp32(directory_size));
    put32(end, clamp32(directory_offset));
    put16(end, 0);
    write_raw(end);
    return m_file.commit_under_free_name().string();
  }

 private:
  void require_entry() const {
    if (!m_entry_open) throw zun::Error("Cannot write " + m_file.target().string() + ": no entry is open");
  }

  [[noreturn]] void throw_write_error(int code) const {
    throw zun::FileError("Cannot write file \"" + m_file.target().string() + "\". " + reason(code), m_file.target(),
                         code);
  }

  void write_raw(std::string_view bytes) {
    m_file.write(bytes);
    m_offset += bytes.size();
  }

  void write_entry_bytes(unsigned char* data, std::size_t n) {
    if (!m_password.empty()) m_keys.encrypt(data, n);
    write_raw({reinterpret_cast<const char*>(data), n});
    m_entry.compressed += n;
  }

  void submit_pending() {
    if (m_pending.empty()) return;
    auto block = std::make_shared<Block>();
    block->input = std::move(m_pending);
    block->size = block->input.size();
    m_pending = {};
    m_submitted += block->size;
    write_done(m_max_in_flight - 1);
    {
      std::lock_guard lock(m_mutex);
      m_in_flight.push_back(block);
      m_jobs.push_back(block);
    }
    m_jobs_changed.notify_one();
  }

  // Writes finished blocks in order until at most `keep` are in flight.
  void write_done(std::size_t keep) {
    for (;;) {
      std::shared_ptr<Block> head;
      {
        std::unique_lock lock(m_mutex);
        if (m_in_flight.size() <= keep) {
          // Nothing needs waiting for; still write what is finished, so the file keeps pace.
          if (m_in_flight.empty() || !m_in_flight.front()->done) return;
        } else {
          m_block_done.wait(lock, [this] { return m_in_flight.front()->done; });
        }
        head = std::move(m_in_flight.front());
        m_in_flight.pop_front();
      }
      if (head->failed) throw zun::Error("Cannot compress into " + m_file.target().string() + ": out of memory");
      m_written.push_back({m_entry.size, m_offset, m_entry.compressed, m_entry.crc, m_keys});
      write_entry_bytes(head->output.data(), head->output.size());
      m_entry.crc = static_cast<std::uint32_t>(
          crc32_combine(m_entry.crc, head->crc, static_cast<z_off_t>(head->size)));
      m_entry.size += head->size;
    }
  }

  void patch_local_header_for_zip64() {
    std::string version;
    put16(version, 45);
    std::string sizes;
    put32(sizes, kMax32);
    put32(sizes, kMax32);
    std::string field;
    put16(field, 0x0001);
    put16(field, 16);
    put64(field, 0);
    put64(field, 0);
    const auto at = static_cast<off_t>(m_entry.offset);
    const auto extra_at = at + 30 + static_cast<off_t>(m_entry.name.size());
    if (::pwrite(m_file.fd(), version.data(), version.size(), at + 4) != static_cast<ssize_t>(version.size()) ||
        ::pwrite(m_file.fd(), sizes.data(), sizes.size(), at + 18) != static_cast<ssize_t>(sizes.size()) ||
        ::pwrite(m_file.fd(), field.data(), field.size(), extra_at) != static_cast<ssize_t>(field.size())) {
      throw_write_error(errno != 0 ? errno : EIO);
    }
  }

  void work() {
    // Below the thread that feeds us: the export's reader waits on each answer of the database
    // server, and compressing ahead of it on every core would keep the server (and the reader)
    // waiting for a core. Idle cores still compress at full speed.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    Compressor compressor;
    for (;;) {
      std::shared_ptr<Block> block;
      {
        std::unique_lock lock(m_mutex);
        m_jobs_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) break;
        block = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      const bool ok = compressor.compress(*block);
      {
        std::lock_guard lock(m_mutex);
        block->failed = !ok;
        block->done = true;
      }
      m_block_done.notify_all();
    }
  }

  // One helper thread's compressor. libdeflate compresses whole buffers only, and ends each
  // with a final block; the stream is reopened by clearing that block's final bit and
  // appending an empty stored block, which ends on a byte boundary as a sync flush does. The
  // bit positions come from zlib's inflate, stopping at each block boundary.
  class Compressor {
   public:
    Compressor() : m_deflate(libdeflate_alloc_compressor(kLevel)) {
      m_inflate_ready = inflateInit2(&m_inflate, -15) == Z_OK;
    }
    ~Compressor() {
      if (m_deflate != nullptr) libdeflate_free_compressor(m_deflate);
      if (m_inflate_ready) inflateEnd(&m_inflate);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool compress(Block& block) {
      if (m_deflate == nullptr || !m_inflate_ready) return false;
      block.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, block.input.data(), block.input.size()));
      // Room for the reopening: one byte and an empty stored block.
      constexpr std::size_t kTail = 5;
      block.output.resize(libdeflate_deflate_compress_bound(m_deflate, block.input.size()) + kTail);
      const std::size_t size = libdeflate_deflate_compress(m_deflate, block.input.data(), block.input.size(),
                                                           block.output.data(), block.output.size() - kTail);
      if (size == 0) return false;
      std::uint64_t last_header = 0, end = 0;
      if (!find_last_block(block.output.data(), size, last_header, end)) return false;
      const std::uint64_t padding = 8 * static_cast<std::uint64_t>(size) - end;
      if (end == 0 || padding > 7) return false;
      block.output[last_header / 8] &= static_cast<unsigned char>(~(1u << (last_header % 8)));
      // The stored block's header is three zero bits: the zero padding after the final block's
      // end code holds it when there are at least three, else it runs into one more byte.
      std::size_t at = size;
      if (padding < 3) block.output[at++] = 0;
      for (const unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) block.output[at++] = b;
      block.output.resize(at);
      block.input.clear();
      block.input.shrink_to_fit();
      return true;
    }

   private:
    // The bit where the last block's header starts and the bit after its end code.
    bool find_last_block(unsigned char* data, std::size_t size, std::uint64_t& last_header, std::uint64_t& end) {
      if (inflateReset(&m_inflate) != Z_OK) return false;
      m_inflate.next_in = data;
      m_inflate.avail_in = static_cast<uInt>(size);
      for (;;) {
        m_inflate.next_out = m_scratch.data();
        m_inflate.avail_out = static_cast<uInt>(m_scratch.size());
        const int rc = inflate(&m_inflate, Z_BLOCK);
        if (rc == Z_STREAM_END) return true;
        if (rc != Z_OK) return false;
        // At a block boundary: 128. The block just ended was the last one: 64 as well.
        if ((m_inflate.data_type & 128) != 0) {
          const std::uint64_t bit = 8 * static_cast<std::uint64_t>(m_inflate.total_in) - (m_inflate.data_type & 7);
          if ((m_inflate.data_type & 64) != 0) {
            end = bit;
          } else {
            last_header = bit;
          }
        }
      }
    }

    libdeflate_compressor* m_deflate;
    z_stream m_inflate{};
    bool m_inflate_ready = false;
    std::vector<unsigned char> m_scratch = std::vector<unsigned char>(256 * 1024);
  };

  AtomicFile m_file;
  std::string m_password;
  std::uint64_t m_offset = 0;
  std::vector<EntryRecord> m_entries;

  bool m_entry_open = false;
  EntryRecord m_entry;
  ZipCryptoKeys m_keys;
  std::vector<char> m_pending;    // the entry's bytes after the first m_submitted
  std::uint64_t m_submitted = 0;  // handed to blocks
  std::vector<WrittenBlock> m_written;

  std::size_t m_max_in_flight = 3;
  std::mutex m_mutex;
  std::condition_variable m_jobs_changed;
  std::condition_variable m_block_done;
  std::deque<std::shared_ptr<Block>> m_in_flight;  // in entry order, oldest first
  std::deque<std::shared_ptr<Block>> m_jobs;       // not yet taken by a helper
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

ZipStream::ZipStream(std::filesystem::path zip_name, std::string password, unsigned threads)
    : m_impl(std::make_unique<Impl>(std::move(zip_name), std::move(password), threads)) {}
ZipStream::~ZipStream() = default;
void ZipStream::begin_entry(const std::string& name, std::time_t modified) { m_impl->begin_entry(name, modified); }
void ZipStream::append(std::string_view data) { m_impl->append(data); }
std::uint64_t ZipStream::truncate(std::uint64_t size) { return m_impl->truncate(size); }
std::uint64_t ZipStream::entry_size() const { return m_impl->entry_size(); }
void ZipStream::end_entry() { m_impl->end_entry(); }
void ZipStream::add_file(const std::filesystem::path& path) { m_impl->add_file(path); }
std::string ZipStream::commit_under_free_name() { return m_impl->commit_under_free_name(); }

}  // namespace zun::zip
