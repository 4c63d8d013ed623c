/*
 * Ties each outbound type number to its section element, its procedure call and the maker of its
 * mapper through the one constant table kTypes, and answers the three public lookups from it.
 * SectionName and IsPackageBound go through row_of, which throws zun::Error "Unknown data type"
 * for a number the table does not hold. CreateMapper looks the row up itself and returns nullptr
 * instead, also for a row without a maker. The maker gets the row's own MapperSpec by reference,
 * and since kTypes has static storage that spec outlives every mapper made from it.
 */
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
#include "records/type_table.hpp"

namespace zun::records {
namespace {

// One outbound type: its number, its section element, how its procedure is called (which also
// says whether the export reads the type by package id) and the mapper that runs it.
struct OutboundType {
  TExchangeDataType type;
  const char* section;
  // spec.entry decides both how the mapper calls the procedure and, through IsPackageBound, which
  // entry the export uses: Package means GetByPackage, while ClientType and NoParams both mean
  // GetByClientType. spec.client_types narrows the modes for which ProcedureMapper reads at all.
  MapperSpec spec;
  CreateMapperFn create;  // nullptr: the type has no records, and the export skips it
};

// The mapper of a record whose table names the columns of its procedure (or of `Columns`).
template <class Record, FieldTable<Record> (*Columns)() = &Record::fields>
constexpr CreateMapperFn table = make_mapper<TableMapper<Record, Columns>>;

using T = TExchangeDataType;
using enum MapperEntry;

// Example of a client_types mask: MifareClnList has client_types({0, 1}) = 1u<<0 | 1u<<1 = 3, so
// ProcedureMapper::ReadByClientType(2) finds (3 >> 2) & 1 == 0, falls back to the base entry,
// discards and returns false, while mode 1 finds bit 1 set and runs the procedure through
// OpenWithoutParams. AdClientParamsList's {0, 2} gives 5 and refuses mode 1 the same way. A
// procedure name's letter case is kept as written when the data module builds the schema-qualified
// name.
constexpr TypeTable<OutboundType, kExchangeDataTypeCount> kTypes({{
    {T::NewClientListOc, "NEW_CLIENT_LIST_OC", {"get_new_client_list_oc", ClientType}, table<TNewClient>},
    {T::NewClientListLnr, "NEW_CLIENT_LIST_LNR", {"get_new_client_list_lnr", ClientType}, table<TNewClient>},
    {T::ServiceList, "SERVICE_LIST", {"get_service_list", NoParams}, table<TServices>},
    {T::EmitentList, "EMITENT_LIST", {"get_emitent_list", NoParams}, table<TEmitent>},
    {T::PosList, "POS_LIST", {"get_pos_list", Package}, table<TPos>},
    {T::AdParamsList, "AD_PARAMS_LIST", {"get_ad_params", NoParams}, table<TADParams>},
    {T::PosPricesList, "POS_PRICES_LIST", {"GET_POS_PRICE_LIST", Package}, table<TPosPrices>},
    {T::RfidParamsList, "RFID_PARAMS_LIST", {"get_rfid_params", NoParams}, table<TRfidParams>},
    // Not tied to a package: the same whatever the client-type mode.
    {T::PackageConfirmList, "PACKAGE_CONFIRM_LIST", {"p_get_package_confirm_list", NoParams},
     table<TPackageConfirm>},
    {T::OnlLimitsList, "ONL_LIMITS_LIST", {"get_onl_limits", Package}, make_mapper<LimitMapper<TOnlLimits>>},
    {T::ClientExportOcList, "CLIENT_EXPORT_OC_LIST", {"get_client_list_export_oc", Package},
     table<TClientForDataFile>},
    {T::ClientExportLnrList, "CLIENT_EXPORT_LNR_LIST", {"get_client_list_export_lnr", Package},
     table<TClientForDataFile, &TClientForDataFile::lnr_columns>},
    {T::HolderOcList, "HOLDER_OC_LIST", {"get_holder_oc_list", Package}, table<THolder>},
    {T::HolderLnrList, "HOLDER_LNR_LIST", {"get_holder_lnr_list", Package}, table<THolder>},
    // Private persons only: no list in the firms-only mode 1.
    {T::AdClientParamsList, "AD_CLIENT_PARAMS_LIST", {"get_ad_client_params", NoParams, client_types({0, 2})},
     table<TAdClientParams>},
    {T::AccountList, "ACCOUNT_LIST", {"get_account_list", Package}, table<TAccount>},
    {T::CardOcList, "CARD_OC_LIST", {"get_card_oc_list", Package}, table<TCardOC>},
    {T::CardLnrList, "CARD_LNR_LIST", {"get_card_lnr_list", Package}, table<TCardLnr>},
    {T::PurseList, "PURSE_LIST", {"get_purse_oc_list", Package}, table<TPurse>},
    {T::DrStateList, "DR_STATE_LIST", {"get_dr_request", Package}, table<TDRResult>},
    {T::DdStateList, "DD_STATE_LIST", {"get_dd_request", Package}, table<TDDResult, &TDDResult::db_fields>},
    {T::OilStateList, "OIL_STATE_LIST", {"get_oil_request", Package}, table<TOILResult>},
    {T::TrnOcList, "TRN_OC_LIST", {"get_trn_oc_list", Package}, table<TTrnOC>},
    {T::TrnLnrList, "TRN_LNR_LIST", {"get_trn_lnr_list", Package}, table<TTrnLnr>},
    {T::IbsTrnOcList, "IBS_TRN_OC_LIST", {"get_ibs_oc_trns", Package}, table<TIbsTrn>},
    {T::IbsTrnLnrList, "IBS_TRN_LNR_LIST", {"get_ibs_lnr_trns", Package}, table<TIbsTrn>},
    {T::MifareCardList, "MIFARE_CARD_LIST", {"get_mifare_card_list", ClientType}, table<TMifareOnCard>},
    // Client-bound tags belong to firms: no list in the private-persons mode 2.
    {T::MifareClnList, "MIFARE_CLN_LIST", {"get_mifare_client_list", NoParams, client_types({0, 1})},
     make_mapper<TMifareClientMapper>},
    {T::StatusRequestList, "STATUS_REQUEST_LIST", {"get_unconfirmed_packages", NoParams}, table<TStatusRequest>},
    {T::OnlCardList, "ONL_CARD_LIST", {"get_onl_cards", Package}, table<TOnlCard>},
    {T::OnlCardLimitList, "ONL_CARD_LIMIT_LIST", {"get_onl_cards_limits", Package},
     make_mapper<LimitMapper<TOnlCardLimit>>},
    {T::OnlLimCardReqStateList, "ONL_LIM_CARD_REQ_STATE_LIST", {"get_onl_limit_card_request", Package},
     table<TOnlCardLimitResult>},
    {T::ClientTarifList, "CLIENT_TARIF_LIST", {"GET_CLIENT_TARIF_LIST", Package}, table<TClientTarif>},
    {T::ClientTarifPriceList, "CLIENT_TARIF_PRICE_LIST", {"GET_RATES_CLIENT_TARIF_LIST", Package},
     table<TClientTarifPrices>},
    {T::ClientTarifDiscountList, "CLIENT_TARIF_DISCOUNT_LIST", {"GET_DISC_CLIENT_TARIF_LIST", Package},
     table<TClientTarifDiscounts>},
    {T::EmitentConfigsList, "EMITENT_CONFIGS_LIST", {"get_emitent_configs_list", NoParams}, table<TEmitentConfigs>},
    {T::CouponLimitList, "COUPON_LIMIT_LIST", {"get_coupon_limits", Package}, make_mapper<LimitMapper<TCouponLimits>>},
    {T::CouponList, "COUPON_LIST", {"get_coupon_list", Package}, table<TCoupons>},
    {T::CouponSettingList, "COUPON_SETTING_LIST", {"get_coupon_settings_list", Package}, table<TCouponsSettings>},
    {T::CouponRequestStateList, "COUPON_REQUEST_STATE_LIST", {"get_coupon_req_ch_state_list", Package},
     table<TCouponReqResult>},
    {T::OnlCustomerBalanceList, "ONL_CUSTOMER_BALANCE_LIST", {"Get_ONL_CUSTOMER_BALANCE", Package},
     table<TOnlCustBalance>},
}});

// Throws rather than returning null, so the two TTypeRequestEnum queries never answer for a number
// outside the table; the tests expect the exact text "Unknown data type".
const OutboundType& row_of(int type) {
  const OutboundType* row = kTypes.find(type);
  if (row == nullptr) throw zun::Error("Unknown data type");
  return *row;
}

}  // namespace

// Returns a std::string built from the row's literal; type 40, for example, gives
// "ONL_CUSTOMER_BALANCE_LIST".
std::string TTypeRequestEnum::SectionName(int type) { return row_of(type).section; }

// Only entry Package counts: PosList (4) answers true, while ServiceList (2, NoParams) and
// NewClientListOc (0, ClientType) answer false and are read by client-type mode.
bool TTypeRequestEnum::IsPackageBound(int type) { return row_of(type).spec.entry == MapperEntry::Package; }

std::unique_ptr<TWebOutMapper> TMapperFactory::CreateMapper(int type, db::Session& session,
                                                            TdmOCOutDataModule& data_module) {
  // Uses kTypes.find directly instead of row_of, so an unknown number such as -1 or 41 yields
  // nullptr instead of an exception, the same answer as for a row whose create is null.
  const OutboundType* row = kTypes.find(type);
  if (row == nullptr || row->create == nullptr) return nullptr;
  // row->spec lives in static storage, which meets TableMapper's rule that the MapperSpec
  // reference it keeps must outlive the mapper.
  return row->create(session, data_module, row->spec);
}

}  // namespace zun::records
