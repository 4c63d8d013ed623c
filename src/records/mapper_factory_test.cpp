#include "records/mapper_factory.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "db/session.hpp"

namespace zun::records {
namespace {

// Every type has a mapper, and the mapper reads only through the entry by which the export reads
// the type: the other entry is refused without a statement (the session was never connected,
// so any statement would fail and be logged), the right one tries.
TEST(TMapperFactory, EveryTypeReadsOnlyThroughItsEntry) {
  auto session = db::make_postgres_session();
  TdmOCOutDataModule data_module;
  for (int type = 0; type < kExchangeDataTypeCount; ++type) {
    SCOPED_TRACE(TTypeRequestEnum::SectionName(type));
    std::vector<std::string> journal;
    auto mapper = TMapperFactory::CreateMapper(type, *session, data_module);
    ASSERT_TRUE(mapper);
    mapper->OnLog = [&journal](const std::string& line, bool) { journal.push_back(line); };
    const bool by_package = TTypeRequestEnum::IsPackageBound(type);
    EXPECT_FALSE(by_package ? mapper->GetByClientType(0) : mapper->GetByPackage("{P}"));
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(by_package ? mapper->GetByPackage("{P}") : mapper->GetByClientType(0));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rfind("Error: ", 0), 0u) << journal[0];
  }
}

// The reading side finds a type by its section: no two types share one.
TEST(TTypeRequestEnum, SectionNamesAreDistinct) {
  std::set<std::string> names;
  for (int type = 0; type < kExchangeDataTypeCount; ++type) {
    EXPECT_TRUE(names.insert(TTypeRequestEnum::SectionName(type)).second) << TTypeRequestEnum::SectionName(type);
  }
  EXPECT_EQ(TTypeRequestEnum::SectionName(TExchangeDataType::OnlCustomerBalanceList), "ONL_CUSTOMER_BALANCE_LIST");
}

TEST(TTypeRequestEnum, NumbersOutsideTheTableAreRefused) {
  auto session = db::make_postgres_session();
  TdmOCOutDataModule data_module;
  for (int t : {-1, kExchangeDataTypeCount, 1000}) {
    try {
      TTypeRequestEnum::SectionName(t);
      ADD_FAILURE() << t;
    } catch (const zun::Error& e) {
      EXPECT_STREQ(e.what(), "Unknown data type");
    }
    EXPECT_THROW(TTypeRequestEnum::IsPackageBound(t), zun::Error);
    EXPECT_FALSE(TMapperFactory::CreateMapper(t, *session, data_module)) << t;
  }
}

}  // namespace
}  // namespace zun::records
