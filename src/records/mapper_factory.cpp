#include "records/mapper_factory.hpp"

#include "base/error.hpp"
#include "records/card_records.hpp"
#include "records/client_records.hpp"
#include "records/coupon_records.hpp"
#include "records/limit_records.hpp"
#include "records/reference_records.hpp"
#include "records/result_records.hpp"
#include "records/tariff_records.hpp"
#include "records/transaction_records.hpp"

namespace zun::records {
namespace {

using Create = std::unique_ptr<TWebOutMapper> (*)(db::Session&, TdmOCOutDataModule&);

template <class Mapper>
std::unique_ptr<TWebOutMapper> make(db::Session& session, TdmOCOutDataModule& data_module) {
  return std::make_unique<Mapper>(session, data_module);
}

struct TypeRow {
  const char* section;
  bool by_package;
  Create create;  // nullptr: the type's records are not built yet
};

// Indexed by TExchangeDataType.
constexpr TypeRow kTypes[kExchangeDataTypeCount] = {
    {"NEW_CLIENT_LIST_OC", false, make<TNewClientOCMapper>},
    {"NEW_CLIENT_LIST_LNR", false, make<TNewClientLnrMapper>},
    {"SERVICE_LIST", false, make<TServiceMapper>},
    {"EMITENT_LIST", false, make<TEmitentMapper>},
    {"POS_LIST", true, make<TPosMapper>},
    {"AD_PARAMS_LIST", false, make<TADParamsMapper>},
    {"POS_PRICES_LIST", true, make<TPosPricesMapper>},
    {"RFID_PARAMS_LIST", false, make<TRfidParamsMapper>},
    {"PACKAGE_CONFIRM_LIST", false, make<TPackageConfirmMapper>},
    {"ONL_LIMITS_LIST", true, make<TOnlLimitsMapper>},
    {"CLIENT_EXPORT_OC_LIST", true, make<TClientExportOCMapper>},
    {"CLIENT_EXPORT_LNR_LIST", true, make<TClientExportLnrMapper>},
    {"HOLDER_OC_LIST", true, make<THolderOCMapper>},
    {"HOLDER_LNR_LIST", true, make<THolderLnrMapper>},
    {"AD_CLIENT_PARAMS_LIST", false, make<TADClientParamsMapper>},
    {"ACCOUNT_LIST", true, make<TAccountOCMapper>},
    {"CARD_OC_LIST", true, make<TCardOCMapper>},
    {"CARD_LNR_LIST", true, make<TCardLnrMapper>},
    {"PURSE_LIST", true, make<TPurseOCMapper>},
    {"DR_STATE_LIST", true, make<TChangeStateRechargeMapper>},
    {"DD_STATE_LIST", true, make<TChangeStateDebitMapper>},
    {"OIL_STATE_LIST", true, make<TChangeStateChangeLimitMapper>},
    {"TRN_OC_LIST", true, make<TTrnOCMapper>},
    {"TRN_LNR_LIST", true, make<TTrnLnrMapper>},
    {"IBS_TRN_OC_LIST", true, make<TTrnIBSOCMapper>},
    {"IBS_TRN_LNR_LIST", true, make<TTrnIBSLnrMapper>},
    {"MIFARE_CARD_LIST", false, make<TMifareCardMapper>},
    {"MIFARE_CLN_LIST", false, make<TMifareClientMapper>},
    {"STATUS_REQUEST_LIST", false, make<TStatusRequestMapper>},
    {"ONL_CARD_LIST", true, make<TOnlCardsMapper>},
    {"ONL_CARD_LIMIT_LIST", true, make<TOnlCardLimitsMapper>},
    {"ONL_LIM_CARD_REQ_STATE_LIST", true, make<TChangeStateChOnlLimCardMapper>},
    {"CLIENT_TARIF_LIST", true, make<TClientTarifMapper>},
    {"CLIENT_TARIF_PRICE_LIST", true, make<TClientTarifPricesMapper>},
    {"CLIENT_TARIF_DISCOUNT_LIST", true, make<TClientTarifDiscountsMapper>},
    {"EMITENT_CONFIGS_LIST", false, make<TEmitentConfigsMapper>},
    {"COUPON_LIMIT_LIST", true, make<TCouponLimitMapper>},
    {"COUPON_LIST", true, make<TCouponsMapper>},
    {"COUPON_SETTING_LIST", true, make<TCouponsSettingsMapper>},
    {"COUPON_REQUEST_STATE_LIST", true, make<TCouponsReqChangeStateMapper>},
    {"ONL_CUSTOMER_BALANCE_LIST", true, make<TOnlCustBalanceMapper>},
};

const TypeRow& row_of(int type) {
  if (type < 0 || type >= kExchangeDataTypeCount) throw zun::Error("Unknown data type");
  return kTypes[type];
}

}  // namespace

std::string TTypeRequestEnum::SectionName(int type) { return row_of(type).section; }

bool TTypeRequestEnum::IsPackageBound(int type) { return row_of(type).by_package; }

std::unique_ptr<TWebOutMapper> TMapperFactory::CreateMapper(int type, db::Session& session,
                                                            TdmOCOutDataModule& data_module) {
  if (type < 0 || type >= kExchangeDataTypeCount || kTypes[type].create == nullptr) return nullptr;
  return kTypes[type].create(session, data_module);
}

}  // namespace zun::records
