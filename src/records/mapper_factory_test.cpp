#include "records/mapper_factory.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/error.hpp"
#include "records/reference_records.hpp"

namespace zun::records {
namespace {

TEST(TTypeRequestEnum, SectionNamesOfAllTypes) {
  const char* const expected[kExchangeDataTypeCount] = {
      "NEW_CLIENT_LIST_OC", "NEW_CLIENT_LIST_LNR", "SERVICE_LIST", "EMITENT_LIST", "POS_LIST",
      "AD_PARAMS_LIST", "POS_PRICES_LIST", "RFID_PARAMS_LIST", "PACKAGE_CONFIRM_LIST",
      "ONL_LIMITS_LIST", "CLIENT_EXPORT_OC_LIST", "CLIENT_EXPORT_LNR_LIST", "HOLDER_OC_LIST",
      "HOLDER_LNR_LIST", "AD_CLIENT_PARAMS_LIST", "ACCOUNT_LIST", "CARD_OC_LIST", "CARD_LNR_LIST",
      "PURSE_LIST", "DR_STATE_LIST", "DD_STATE_LIST", "OIL_STATE_LIST", "TRN_OC_LIST",
      "TRN_LNR_LIST", "IBS_TRN_OC_LIST", "IBS_TRN_LNR_LIST", "MIFARE_CARD_LIST",
      "MIFARE_CLN_LIST", "STATUS_REQUEST_LIST", "ONL_CARD_LIST", "ONL_CARD_LIMIT_LIST",
      "ONL_LIM_CARD_REQ_STATE_LIST", "CLIENT_TARIF_LIST", "CLIENT_TARIF_PRICE_LIST",
      "CLIENT_TARIF_DISCOUNT_LIST", "EMITENT_CONFIGS_LIST", "COUPON_LIMIT_LIST", "COUPON_LIST",
      "COUPON_SETTING_LIST", "COUPON_REQUEST_STATE_LIST", "ONL_CUSTOMER_BALANCE_LIST"};
  for (int t = 0; t < kExchangeDataTypeCount; ++t) EXPECT_EQ(TTypeRequestEnum::SectionName(t), expected[t]);
  EXPECT_EQ(TTypeRequestEnum::SectionName(TExchangeDataType::OnlCustomerBalanceList), "ONL_CUSTOMER_BALANCE_LIST");
}

TEST(TTypeRequestEnum, EntriesFollowTheTypeTable) {
  const std::set<int> by_client_type = {0, 1, 2, 3, 5, 7, 8, 14, 26, 27, 28, 35};
  for (int t = 0; t < kExchangeDataTypeCount; ++t) {
    EXPECT_EQ(TTypeRequestEnum::IsPackageBound(t), by_client_type.count(t) == 0) << t;
  }
}

TEST(TTypeRequestEnum, NumbersOutsideTheTableAreUnknown) {
  for (int t : {-1, 41, 1000}) {
    try {
      TTypeRequestEnum::SectionName(t);
      ADD_FAILURE() << t;
    } catch (const zun::Error& e) {
      EXPECT_STREQ(e.what(), "Unknown data type");
    }
    EXPECT_THROW(TTypeRequestEnum::IsPackageBound(t), zun::Error);
  }
}

TEST(TMapperFactory, MappersOfBuiltTypesOnly) {
  auto session = db::make_postgres_session();  // never connected: creating touches nothing
  TdmOCOutDataModule data_module;
  EXPECT_FALSE(TMapperFactory::CreateMapper(41, *session, data_module));
  EXPECT_FALSE(TMapperFactory::CreateMapper(-1, *session, data_module));
  struct Case {
    TExchangeDataType type;
    bool (*is_expected)(const TWebOutMapper*);
  };
  const Case cases[] = {
      {TExchangeDataType::ServiceList, [](const TWebOutMapper* m) { return dynamic_cast<const TServiceMapper*>(m) != nullptr; }},
      {TExchangeDataType::EmitentList, [](const TWebOutMapper* m) { return dynamic_cast<const TEmitentMapper*>(m) != nullptr; }},
      {TExchangeDataType::PosList, [](const TWebOutMapper* m) { return dynamic_cast<const TPosMapper*>(m) != nullptr; }},
      {TExchangeDataType::AdParamsList, [](const TWebOutMapper* m) { return dynamic_cast<const TADParamsMapper*>(m) != nullptr; }},
      {TExchangeDataType::PosPricesList, [](const TWebOutMapper* m) { return dynamic_cast<const TPosPricesMapper*>(m) != nullptr; }},
      {TExchangeDataType::RfidParamsList, [](const TWebOutMapper* m) { return dynamic_cast<const TRfidParamsMapper*>(m) != nullptr; }},
      {TExchangeDataType::EmitentConfigsList, [](const TWebOutMapper* m) { return dynamic_cast<const TEmitentConfigsMapper*>(m) != nullptr; }},
  };
  for (const auto& c : cases) {
    const auto mapper = TMapperFactory::CreateMapper(c.type, *session, data_module);
    EXPECT_TRUE(c.is_expected(mapper.get())) << static_cast<int>(c.type);
  }
}

}  // namespace
}  // namespace zun::records
