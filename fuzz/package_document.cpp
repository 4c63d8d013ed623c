// Fuzz target: an inbound package document as the importer reads it: the streamed header,
// sections and records, each record loaded into the record object of its section.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "base/error.hpp"
#include "fuzz_support.hpp"
#include "records/package_header.hpp"
#include "records/package_stream.hpp"
#include "records/request_factory.hpp"

using namespace zun::records;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = zun::fuzzing::scratch() / "document.xml";
  zun::fuzzing::write_input(path, zun::fuzzing::as_text(data, size));
  // Small limits, so that the fuzzer reaches them with small inputs.
  PackageStreamLimits limits;
  limits.max_record_bytes = 4096;
  limits.max_tag_bytes = 1024;
  limits.max_depth = 8;
  try {
    PackageStream stream(path.string(), limits);
    (void)read_data_header(stream.root());
    while (const auto section = stream.next_section()) {
      std::unique_ptr<TPersistentObject> request;
      try {
        request = inbound::TPersistentObjectFactory::CreateRequest(inbound::TTypeRequestEnum::TypeOfSection(*section));
      } catch (const zun::Error&) {
      }
      while (const auto record = stream.next_record()) {
        if (!request) continue;
        try {
          if (const auto element = record->root()) request->LoadFromXml(*element);
        } catch (const zun::Error&) {
        }
      }
    }
    stream.finish();
  } catch (const zun::Error&) {
  }
  return 0;
}
