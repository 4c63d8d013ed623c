// Transaction, request-result, package-control, online-limit, tariff and coupon records against
// the reference OC database: every type is mapped from its procedure, written into a data
// document, read back into equal records and applied through the receiving side's recorders,
// whose calls must say what the source rows say. Then the rules that the demo rows do not
// reach: reading and applying elements the web side may write, the limit-type codes, the
// goods-line clearing and the package confirmations.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "db/session.hpp"
#include "records/coupon_records.hpp"
#include "records/limit_records.hpp"
#include "records/mapper_factory.hpp"
#include "records/result_records.hpp"
#include "records/tariff_records.hpp"
#include "records/transaction_records.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/packages.hpp"
#include "support/pg_fixture.hpp"
#include "support/record_roundtrip.hpp"

namespace zun::records {
namespace {

using db::DataType;

// Package id under which the test data document is made and whose entries the package-bound
// mappers read; `with_package` puts it, quoted, in place of ":package" in the expected SQL.
const char* const kPackageId = "{6C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D4E5}";
using testing::kClientWebIdBase;
using testing::kEmitentWebId;

// Each test starts from the demo rows. `m_session` is what the mappers read through and the
// recorders write through. The admin connection reads the call log in `zun_exp_utils.calls`, and
// does so only after the session has committed.
class ActivityRecordsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The demo rows are generated before the session connects, so the first read already finds
    // them.
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    m_session = m_db.connect();
  }

  // Registers a package the way the export does: its own transaction, committed.
  void add_package(const std::string& id) { testing::register_package(*m_session, id, DateTime::from_parts(2026, 12, 10, 22, 31, 15)); }

  // Makes the mapper for `type` on the shared session and data module. Every log line it writes
  // goes into `m_journal`, and its flag is ignored. Tests then either fail on any line or compare
  // the exact lines, as LimitTypeCodes does.
  std::unique_ptr<TWebOutMapper> mapper(TExchangeDataType type) {
    auto m = TMapperFactory::CreateMapper(type, *m_session, m_data_module);
    EXPECT_TRUE(m);
    m->OnLog = [this](const std::string& line, bool) { m_journal.push_back(line); };
    return m;
  }

  // The records of `type`, read as the export reads them (client-type mode 0).
  std::unique_ptr<ObjectList> read(TExchangeDataType type, const std::string& package_id = kPackageId) {
    auto m = mapper(type);
    // A package-bound type is read by its entries in `package_id`; any other type is read by
    // client type 0. PackageConfirmList is one of the types not tied to a package, as its case in
    // `type_cases` notes.
    return TTypeRequestEnum::IsPackageBound(type) ? m->GetByPackage(package_id) : m->GetByClientType(0);
  }

  int last_call() {
    // Returns 0 on an empty call log, so a test can take this before applying and compare only the
    // calls numbered above it.
    return std::stoi(m_db.admin().scalar("SELECT coalesce(max(call_no), 0) FROM zun_exp_utils.calls").value());
  }

  // The calls after `before` as "proc_name args" lines.
  std::vector<std::string> calls_after(int before) {
    std::vector<std::string> out;
    // The call text is built on the server and ordered by `call_no`, so the comparison checks both
    // the calls and their order.
    for (const auto& row : m_db.admin().rows(fmt::format(
             "SELECT proc_name || ' ' || args::text FROM zun_exp_utils.calls WHERE call_no > {} ORDER BY call_no",
             before))) {
      out.push_back(row.at(0));
    }
    return out;
  }

  // "proc_name args" with `json` as the server prints it.
  std::string call(const std::string& proc, const std::string& json) {
    // The JSON goes through jsonb and back to text so that its key order and spacing come out as
    // `args::text` prints them. The literal in a test may therefore list keys in any order. Dollar
    // quoting lets the JSON hold single quotes, but it must not hold "$j$".
    return proc + " " + m_db.admin().scalar("SELECT $j$" + json + "$j$::jsonb::text").value();
  }

  std::unique_ptr<db::Session> m_session;
  // The data module is handed to every mapper that `mapper()` creates.
  TdmOCOutDataModule m_data_module;
  // Each log line of every mapper made by this fixture, in the order written.
  std::vector<std::string> m_journal;
};

// Factory for an empty record of class `Record`, used as the `blank` of the cases below.
template <class Record>
std::unique_ptr<TPersistentObject> blank() {
  return std::make_unique<Record>();
}

template <class Record>
bool same(const TPersistentObject& a, const TPersistentObject& b) {
  // `dynamic_cast` gives null when either record is of another class, so a reader that builds the
  // wrong class fails equality instead of comparing fields.
  const auto* x = dynamic_cast<const Record*>(&a);
  const auto* y = dynamic_cast<const Record*>(&b);
  return x != nullptr && y != nullptr && *x == *y;
}

// One outbound type of the round trip.
struct TypeCase {
  // Also picks the section name and the mapper that reads the records.
  TExchangeDataType type;
  // Makes the empty record that an element of the section is loaded into.
  std::function<std::unique_ptr<TPersistentObject>()> blank;
  // Compares a reloaded record with the one the mapper read; given as `same<Record>`.
  bool (*equal)(const TPersistentObject&, const TPersistentObject&);
  // The calls the records must make, in order: SQL giving (rn, proc, args), where :package
  // stands for the package id. The number of rows is also the number of records unless
  // `records_sql` says otherwise.
  std::string expected_calls;
  // Needed where records and calls differ in number. For example, goods lines marked `to_remove`
  // are read and written but make no call.
  std::string records_sql = {};
};

// The entries of `type_name` in the package, joined to their rows in `table` as t.
std::string entries(const std::string& table, const std::string& type_name, const std::string& filter = "") {
  // Builds the FROM/WHERE tail that joins entries to their table as `t`. For example,
  // `entries("ibs_trn_oc", "IBS_TRN_OC_LIST", "t.line_guid <> 'to_remove'")` ends in "… AND
  // pe.type_name = 'IBS_TRN_OC_LIST' AND t.line_guid <> 'to_remove'". ":package" is left for
  // `with_package` to replace.
  return fmt::format(
      " FROM zun.package_entries pe JOIN zun.{} t ON t.id = pe.row_id "
      "WHERE pe.package_id = :package AND pe.type_name = '{}'{}",
      table, type_name, filter.empty() ? "" : " AND " + filter);
}

// Expected calls of one procedure, one per entry in row order.
std::string calls_of(const std::string& proc, const std::string& args, const std::string& from) {
  // `rn` numbers the entries by `row_id`, and the check query joins it to the made calls numbered
  // by `call_no`. The records are therefore expected to be applied in `row_id` order.
  return fmt::format("SELECT row_number() OVER (ORDER BY pe.row_id) AS rn, '{}'::text AS proc, {} AS args{}", proc,
                     args, from);
}

// Expected calls of a change record: its update for operation 1, its delete for 2.
std::string change_calls(const std::string& update, const std::string& update_args, const std::string& remove,
                         const std::string& delete_args, const std::string& from) {
  // Operation 1 expects the update with its arguments. The ELSE branch expects the delete for any
  // operation other than 1.
  return fmt::format(
      "SELECT row_number() OVER (ORDER BY pe.row_id) AS rn, "
      "CASE pe.operation WHEN 1 THEN '{}' ELSE '{}' END AS proc, "
      "CASE pe.operation WHEN 1 THEN {} ELSE {} END AS args{}",
      update, remove, update_args, delete_args, from);
}

// The zero date-time that a NULL `last_transaction` is expected to go out as; ApplyRules sees the
// same value as "1899-12-30T00:00:00".
constexpr const char* kZeroDate = "timestamp '1899-12-30'";

std::string trn_common_args() {
  // The fixed 17, 12 and 3, and `100000 + t.client_id`, must agree with the ids the test sets on
  // each reloaded record before applying it. A NULL delta is expected as 0.
  return "'p_emitent_web_id', 17, 'p_zun_emitent_id_owner', 12, 'p_zun_filial_num_owner', 3, "
         "'p_client_web_id', 100000 + t.client_id, 'p_zun_trn_guid', t.trn_guid, "
         "'p_emitent_petrol_id', t.emitent_id, 'p_filial_petrol_id', t.filial_id, "
         "'p_zun_pos_id', t.pos_number, 'p_zun_terminal_id', t.terminal_number, "
         "'p_zun_card_number', t.card_number, 'p_zun_date_of', t.date_of, "
         "'p_zun_service_id', t.service_id, 'p_zun_currency_id', t.currency_id, "
         "'p_zun_amount', t.amount::float8, 'p_zun_cost_on_pos', t.cost_on_pos::float8, "
         "'p_zun_cost_client', t.cost_client::float8, 'p_zun_price_on_pos', t.price_on_pos::float8, "
         "'p_zun_price_client', t.price_client::float8, "
         "'p_zun_delta_price', coalesce(t.delta_price, 0)::float8, "
         "'p_zun_delta_cost', coalesce(t.delta_cost, 0)::float8, "
         "'p_zun_pos_delta_price', coalesce(t.pos_delta_price, 0)::float8, "
         "'p_zun_pos_delta_cost', coalesce(t.pos_delta_cost, 0)::float8, 'p_zun_trn_number', t.trn_type";
}

std::string ibs_args() {
  // `pg_temp.web_text` exists only after `create_web_text_function` has run on the admin
  // connection. A NULL goods name goes out as `web_text('')`.
  return "jsonb_build_object('p_ibs_quid', t.line_guid, 'p_guid_139', t.parent_guid, "
         "'p_gdscode', t.goods_code, 'p_gdsname', pg_temp.web_text(coalesce(t.goods_name, '')), "
         "'p_amount', t.amount::float8, 'p_price', t.price::float8)";
}

std::string dr_args(const std::string& prefix) {
  // `{0}` makes the keys "dr" or "dd". `nullif(coalesce(x, 0), -1)` maps NULL to 0, -1 to NULL,
  // and keeps any other value. For example, a group id of NULL gives 0, -1 gives NULL, and 4 gives
  // 4.
  return fmt::format(
      "jsonb_build_object('p_{0}_request_id', t.request_id, 'p_request_state_id', t.request_state_id, "
      "'p_cancel_cause_id', nullif(coalesce(t.cancel_cause_id, 0), -1), 'p_date_begin', t.date_begin, "
      "'p_date_end', t.date_end, 'p_{0}_group_id', nullif(coalesce(t.group_id, 0), -1), "
      "'p_{0}_id_in_group', nullif(coalesce(t.id_in_group, 0), -1), "
      "'p_price', nullif(coalesce(t.price, 0), -1)::float8, 'p_date_of_answer', t.date_of_answer)",
      prefix);
}

std::string short_result_args() {
  // Result arguments without begin and end dates, shared by the online card-limit and coupon
  // request results.
  return "jsonb_build_object('p_request_id', t.request_id, 'p_request_state_id', t.request_state_id, "
         "'p_cancel_cause_id', nullif(coalesce(t.cancel_cause_id, 0), -1), 'p_date_of_answer', t.date_of_answer)";
}

// The web side's limit-type code of (kind_limit, limit_type).
constexpr const char* kOnlineCode = "(ARRAY[[2, 1, 3], [5, 4, 6]])[t.kind_limit + 1][t.limit_type + 1]";
// PostgreSQL arrays start at 1, hence the +1 on each index. `kind_limit` 1 with `limit_type` 2
// gives `kOnlineCode[2][3]` = 6. In the two-column coupon array, `limit_type` 2 is out of range
// and gives NULL, as does `kind_limit` -1 or 2 in either array; LimitTypeCodes shows such rows
// being skipped.
constexpr const char* kCouponCode = "(ARRAY[[2, 1], [5, 4]])[t.kind_limit + 1][t.limit_type + 1]";

std::string limit_args() {
  // NULL daily, weekly or monthly limits are expected as 0.
  return "'p_service_petrol_id', t.services_id, 'p_daily_limit', coalesce(t.daily_limit, 0)::float8, "
         "'p_weekly_limit', coalesce(t.weekly_limit, 0)::float8, "
         "'p_monthly_limit', coalesce(t.monthly_limit, 0)::float8, 'p_active', t.active, 'p_emitent_web_id', 17";
}

// The order of this list is the order sections are added to the document and also the order the
// check loop expects to find them. A new type must be placed consistently and must have demo rows.
std::vector<TypeCase> type_cases() {
  // Kept as a `std::string` so it can be joined with `+` into the argument text.
  const std::string zero = kZeroDate;
  return {
      {TExchangeDataType::TrnOcList, blank<TTrnOC>, same<TTrnOC>,
       calls_of("infoclientdata_trn",
                "jsonb_build_object(" + trn_common_args() +
                    ", 'p_zun_schema_number', nullif(coalesce(t.schema_number, 0), -1), "
                    "'p_zun_acc_trn_comment', pg_temp.web_text(coalesce(t.acc_comment, '')), "
                    "'p_odometr', coalesce(t.odometer, 0)::float8, 'p_rfid_num', coalesce(t.rfid_number, 0)::float8, "
                    "'p_card_holder', coalesce(t.card_holder, ''), 'p_vc_id', coalesce(t.vc_id, ''), "
                    "'p_zun_discount_value', NULL, 'p_zun_discount_type', NULL, 'p_zun_trn_bonus', NULL, "
                    "'p_zun_current_bonus', NULL)",
                entries("trn_oc", "TRN_OC_LIST"))},
      {TExchangeDataType::TrnLnrList, blank<TTrnLnr>, same<TTrnLnr>,
       calls_of("infoclientdata_trn",
                "jsonb_build_object(" + trn_common_args() +
                    ", 'p_zun_discount_value', coalesce(t.discount_percent, 0)::float8, "
                    "'p_zun_discount_type', nullif(coalesce(t.discount_type, 0), -1), "
                    "'p_zun_trn_bonus', coalesce(t.trn_bonus, 0)::float8, "
                    "'p_zun_current_bonus', coalesce(t.current_bonus, 0)::float8, 'p_zun_schema_number', NULL, "
                    "'p_zun_acc_trn_comment', NULL, 'p_odometr', NULL, 'p_rfid_num', NULL, 'p_card_holder', NULL, "
                    "'p_vc_id', NULL)",
                entries("trn_lnr", "TRN_LNR_LIST"))},
      // Lines that only clear their transaction's goods add nothing.
      {TExchangeDataType::IbsTrnOcList, blank<TIbsTrn>, same<TIbsTrn>,
       calls_of("add_ibs", ibs_args(), entries("ibs_trn_oc", "IBS_TRN_OC_LIST", "t.line_guid <> 'to_remove'")),
       "SELECT count(*)" + entries("ibs_trn_oc", "IBS_TRN_OC_LIST")},
      {TExchangeDataType::IbsTrnLnrList, blank<TIbsTrn>, same<TIbsTrn>,
       calls_of("add_ibs", ibs_args(), entries("ibs_trn_lnr", "IBS_TRN_LNR_LIST", "t.line_guid <> 'to_remove'")),
       "SELECT count(*)" + entries("ibs_trn_lnr", "IBS_TRN_LNR_LIST")},
      {TExchangeDataType::DrStateList, blank<TDRResult>, same<TDRResult>,
       calls_of("set_dr_request_result", dr_args("dr"), entries("recharge_requests", "DR_STATE_LIST"))},
      {TExchangeDataType::DdStateList, blank<TDDResult>, same<TDDResult>,
       calls_of("set_dd_request_result", dr_args("dd"), entries("debit_requests", "DD_STATE_LIST"))},
      {TExchangeDataType::OilStateList, blank<TOILResult>, same<TOILResult>,
       calls_of("set_oil_request_result",
                "jsonb_build_object('p_oil_request_id', t.request_id, 'p_request_state_id', t.request_state_id, "
                "'p_cancel_cause_id', nullif(coalesce(t.cancel_cause_id, 0), -1), "
                "'p_cancel_cause_str', coalesce(t.cancel_cause_text, ''), 'p_date_begin', t.date_begin, "
                "'p_date_end', t.date_end, 'p_date_of_answer', t.date_of_answer, 'p_guid', coalesce(t.guid, ''))",
                entries("limit_change_requests", "OIL_STATE_LIST"))},
      {TExchangeDataType::OnlLimCardReqStateList, blank<TOnlCardLimitResult>, same<TOnlCardLimitResult>,
       calls_of("set_onl_lim_card_req_result", short_result_args(),
                entries("onl_limit_card_requests", "ONL_LIM_CARD_REQ_STATE_LIST"))},
      {TExchangeDataType::CouponRequestStateList, blank<TCouponReqResult>, same<TCouponReqResult>,
       calls_of("set_coupon_req_result", short_result_args(), entries("coupon_requests", "COUPON_REQUEST_STATE_LIST"))},
      // Not tied to a package: every confirmation still due, every sent package not confirmed.
      {TExchangeDataType::PackageConfirmList, blank<TPackageConfirm>, same<TPackageConfirm>,
       "SELECT row_number() OVER (ORDER BY t.first_receipt, t.package_id) AS rn, 'confirm_package' AS proc, "
       "jsonb_build_object('p_package_id', t.package_id, 'p_datetime_receipt', t.last_receipt, "
       "'p_state', t.state) AS args FROM zun.inbound_packages t"},
      {TExchangeDataType::StatusRequestList, blank<TStatusRequest>, same<TStatusRequest>,
       "SELECT row_number() OVER (ORDER BY t.send_date, t.package_id) AS rn, 'status_package_request' AS proc, "
       "jsonb_build_object('p_package_id', t.package_id, 'p_emitent_id_web', '17') AS args FROM zun.packages t "
       "WHERE t.send_date IS NOT NULL AND t.package_id NOT IN (SELECT package_id FROM zun.package_confirmations)"},
      {TExchangeDataType::OnlLimitsList, blank<TOnlLimits>, same<TOnlLimits>,
       calls_of("upd_onl_client_limit",
                fmt::format("jsonb_build_object('p_onl_client_id', t.customers_id, 'p_limit_type_id', {}, {}, "
                            "'p_can_create_vc', t.receive_vc)",
                            kOnlineCode, limit_args()),
                entries("onl_client_limits", "ONL_LIMITS_LIST"))},
      {TExchangeDataType::OnlCardList, blank<TOnlCard>, same<TOnlCard>,
       change_calls("upd_onl_card",
                    "jsonb_build_object('p_onl_client_id', t.onl_client, 'p_card_num', t.cardnum, "
                    "'p_days_schedule', t.schedule, 'p_time_from', t.time_from, 'p_time_to', t.time_to, "
                    "'p_card_type', t.online_cardtype, 'p_plate_num', coalesce(t.platenum, ''), "
                    "'p_last_transaction', coalesce(t.last_transaction, " + zero + "))",
                    "del_onl_card", "jsonb_build_object('p_card_num', t.cardnum)",
                    entries("onl_cards", "ONL_CARD_LIST"))},
      {TExchangeDataType::OnlCardLimitList, blank<TOnlCardLimit>, same<TOnlCardLimit>,
       change_calls("upd_onl_card_limit",
                    fmt::format("jsonb_build_object('p_card_num', t.card_num, 'p_limit_type_id', {}, {}, "
                                "'p_is_ind_limit', t.ind_limit)",
                                kOnlineCode, limit_args()),
                    "del_onl_card_limit",
                    fmt::format("jsonb_build_object('p_emitent_web_id', 17, 'p_card_num', t.card_num, "
                                "'p_limit_type_id', {}, 'p_service_petrol_id', t.services_id)",
                                kOnlineCode),
                    entries("onl_card_limits", "ONL_CARD_LIMIT_LIST"))},
      {TExchangeDataType::OnlCustomerBalanceList, blank<TOnlCustBalance>, same<TOnlCustBalance>,
       calls_of("upd_onl_client_balance",
                "jsonb_build_object('p_onl_client_id', t.customers_id, 'p_balance', coalesce(t.balance, 0)::float8, "
                "'p_last_transaction', coalesce(t.last_transaction, " + zero + "))",
                entries("onl_customer_balances", "ONL_CUSTOMER_BALANCE_LIST"))},
      {TExchangeDataType::ClientTarifList, blank<TClientTarif>, same<TClientTarif>,
       change_calls("upd_client_tarif",
                    "jsonb_build_object('p_emitent_web_id', 17, 'p_tarif_petrol_id', t.tarif_id, "
                    "'p_base_tarif_id', coalesce(t.base_tarif_id, 0))",
                    "del_client_tarif", "jsonb_build_object('p_emitent_web_id', 17, 'p_tarif_petrol_id', t.tarif_id)",
                    entries("client_tarifs", "CLIENT_TARIF_LIST"))},
      {TExchangeDataType::ClientTarifPriceList, blank<TClientTarifPrices>, same<TClientTarifPrices>,
       change_calls("upd_client_tarif_price",
                    "jsonb_build_object('p_tarif_petrol_id', t.tarif_id, 'p_service_petrol_id', t.service_id, "
                    "'p_start_date', t.start_date, 'p_price', t.price::float8, 'p_emitent_web_id', 17)",
                    "del_client_tarif_price",
                    "jsonb_build_object('p_tarif_petrol_id', t.tarif_id, 'p_service_petrol_id', t.service_id, "
                    "'p_start_date', t.start_date, 'p_emitent_web_id', 17)",
                    entries("client_tarif_prices", "CLIENT_TARIF_PRICE_LIST"))},
      {TExchangeDataType::ClientTarifDiscountList, blank<TClientTarifDiscounts>, same<TClientTarifDiscounts>,
       change_calls("upd_client_tarif_discount",
                    "jsonb_build_object('p_tarif_petrol_id', t.tarif_id, 'p_service_petrol_id', t.service_id, "
                    "'p_discount', t.discount::float8, 'p_discount_type', t.discount_type_id, 'p_emitent_web_id', 17)",
                    "del_client_tarif_discount",
                    "jsonb_build_object('p_emitent_web_id', 17, 'p_tarif_petrol_id', t.tarif_id, "
                    "'p_service_petrol_id', t.service_id)",
                    entries("client_tarif_discounts", "CLIENT_TARIF_DISCOUNT_LIST"))},
      {TExchangeDataType::CouponLimitList, blank<TCouponLimits>, same<TCouponLimits>,
       calls_of("upd_coupon_limit",
                fmt::format("jsonb_build_object('p_onl_client_id', t.customers_id, 'p_limit_type_id', {}, {})",
                            kCouponCode, limit_args()),
                entries("coupon_limits", "COUPON_LIMIT_LIST"))},
      {TExchangeDataType::CouponList, blank<TCoupons>, same<TCoupons>,
       calls_of("upd_coupon",
                "jsonb_build_object('p_vc_guid', t.vc_id, 'p_group_coupons_id', t.vc_group_id, "
                "'p_vc_state_id', t.vc_state_id, 'p_vc_number', t.vc_number_view, 'p_date_create', t.date_create, "
                "'p_date_service', t.date_service, 'p_price', t.price::float8, "
                "'p_card_number', coalesce(t.card_num_vc, ''))",
                entries("coupons", "COUPON_LIST"))},
      {TExchangeDataType::CouponSettingList, blank<TCouponsSettings>, same<TCouponsSettings>,
       calls_of("upd_coupons_configs",
                "jsonb_build_object('p_onl_client_id', t.customers_id, 'p_can_create_vc', t.receive_vc, "
                "'p_can_fp', t.vc_fp, 'p_can_posp', t.vc_posp, 'p_last_date_create', t.vc_last_date_create, "
                "'p_pin_exp_date', t.pin_exp_date, 'p_pin_state', nullif(coalesce(t.pin_state, 0), -1), "
                "'p_code_table_num', t.code_table_num, 'p_code_count', t.code_count, "
                "'p_code_exp_date', t.code_exp_date)",
                entries("coupon_settings", "COUPON_SETTING_LIST"))},
  };
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  // The next search starts after the inserted text, so a replacement that contains `what` is not
  // replaced again. Each ":package" becomes the quoted id once.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

TEST_F(ActivityRecordsTest, EveryTypeSurvivesTheDocumentAndAppliesThroughTheRecorder) {
  // Registering the package enters the demo's changed rows under `kPackageId`, which the
  // package-bound reads and the expected SQL rely on.
  add_package(kPackageId);
  auto& admin = m_db.admin();
  // The expected SQL of the goods lines calls `pg_temp.web_text`, so it must exist in the admin
  // session before any check runs.
  testing::create_web_text_function(admin);
  const auto cases = type_cases();
  // Turns ":package" into the quoted package id in every expected or count query.
  const auto with_package = [](std::string sql) {
    replace_all(sql, ":package", std::string("'") + kPackageId + "'");
    return sql;
  };

  testing::TempDir dir("activity");
  const auto file = dir / "data.xml";
  std::vector<ObjectList> originals;
  {
    // The header uses the package id and the same date-time that `add_package` registered.
    TXMLGenerator doc(DocumentKind::Data, {kPackageId, 12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15)}, file);
    for (const auto& c : cases) {
      const std::string section = TTypeRequestEnum::SectionName(c.type);
      auto list = read(c.type);
      ASSERT_TRUE(list) << section;
      EXPECT_FALSE(list->empty()) << section;
      // Without `records_sql`, the number of records must equal the number of expected calls.
      const std::string count_sql = c.records_sql.empty()
                                        ? "SELECT count(*) FROM (" + c.expected_calls + ") AS e"
                                        : c.records_sql;
      // Compared as text, since the admin connection returns the count as a string.
      EXPECT_EQ(std::to_string(list->size()), admin.scalar(with_package(count_sql))) << section;
      doc.AddSection(section, *list);
      // The read records are kept by case index so that each reloaded element can be compared with
      // the record at the same position.
      originals.push_back(std::move(*list));
    }
    doc.SaveToFile(file.string());
  }
  // Reading the demo rows must log nothing, so every journal line is a failure.
  for (const auto& line : m_journal) ADD_FAILURE() << line;
  // The reads must leave no transaction open on the shared session.
  EXPECT_FALSE(m_session->in_transaction());

  const auto doc = XmlDocument::load_file(file);
  const auto sections = doc.root()->children();
  std::size_t s = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TypeCase& c = cases[i];
    const std::string name = TTypeRequestEnum::SectionName(c.type);
    std::vector<XmlElement> elements;
    // A type may take several consecutive sections of one name, and their elements are gathered
    // together. `s` only moves forward, so sections out of case order are not found.
    while (s < sections.size() && sections[s].name() == name) {
      for (const auto& e : sections[s].children()) elements.push_back(e);
      ++s;
    }
    // An element lost or added between writing and reading shows up here, before positions are
    // compared.
    ASSERT_EQ(elements.size(), originals[i].size()) << name;

    // Calls numbered above this are the ones made for this type.
    const int before = last_call();
    for (std::size_t r = 0; r < elements.size(); ++r) {
      auto back = c.blank();
      EXPECT_EQ(elements[r].name(), back->ElementName()) << name;
      back->LoadFromXml(elements[r]);
      // Each element must read back into a record equal to the one written, at the same position.
      EXPECT_TRUE(c.equal(*back, *originals[i][r])) << name << " record " << r << ": " << originals[i][r]->Describe();
      // The owner and web ids are set as the receiving side would set them; the literals in the
      // expected SQL reproduce these values.
      back->EmitentWebId = kEmitentWebId;
      back->OwnerEmitentId = 12;
      back->OwnerFilial = 3;
      if (auto* client = dynamic_cast<TClientData*>(back.get())) {
        // A client record's web id is the base plus its petrol id, which the expected args write
        // as `100000 + t.client_id`.
        client->ClientWebId = kClientWebIdBase + client->ClientPetrolId;
      }
      back->SaveToDB(*m_session);
    }
    // One commit per type, after all its records, so the admin connection can see the calls.
    m_session->commit();

    // The made calls are numbered by `call_no` and full-joined on `rn` with the expected ones, so
    // a missing or extra call shows up with "(none)" on one side. IS DISTINCT FROM treats a NULL
    // side as a difference. LIMIT 5 keeps the report short. For example, 3 expected calls and 2
    // made give one row whose made call is "(none)".
    const std::string check = fmt::format(
        "WITH made AS (SELECT row_number() OVER (ORDER BY call_no) AS rn, call_no, proc_name, args "
        "              FROM zun_exp_utils.calls WHERE call_no > {}), "
        "     expected AS ({}) "
        "SELECT coalesce(m.call_no::text, '(none)'), coalesce(m.proc_name, ''), coalesce(m.args::text, ''), "
        "       coalesce(e.proc, '(none)'), coalesce(e.args::text, '') "
        "FROM made m FULL JOIN expected e ON m.rn = e.rn "
        "WHERE m.proc_name IS DISTINCT FROM e.proc OR m.args IS DISTINCT FROM e.args ORDER BY m.rn, e.rn LIMIT 5",
        before, with_package(c.expected_calls));
    for (const auto& row : admin.rows(check)) {
      // Each mismatching pair of made and expected calls becomes its own failure.
      ADD_FAILURE() << name << ": call " << row.at(0) << " " << row.at(1) << " " << row.at(2) << "\n  expected "
                    << row.at(3) << " " << row.at(4);
    }
  }
  // If a section's name matches no case, the loop stops before it and `s` stays short of the
  // total.
  EXPECT_EQ(s, sections.size()) << "sections of no type";
}

// Records read from elements the web side may write, applied through the recorder.
TEST_F(ActivityRecordsTest, ApplyRules) {
  // One element's children, the record class to read it into, and the exact calls it must make; an
  // empty list means no call.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TPersistentObject>()> blank;
    std::string children;
    std::vector<std::pair<std::string, std::string>> calls;  // procedure, arguments
  };
  // The transaction fields without Schema_Number, which each case appends. The empty VCID must
  // still be present: MissingRequiredElementsFailTheRecord shows a TRN_OC without it fails to
  // read.
  const std::string trn_oc =
      "<ID>5</ID><Type>1</Type><Trn_GUID>{G}</Trn_GUID><EmitentID>12</EmitentID><FilialNum>3</FilialNum>"
      "<POSID>7</POSID><TerminalID>1</TerminalID><Card_Number>7800</Card_Number>"
      "<Date_Of>2026-12-10T08:05:00Z</Date_Of><ServiceID>2</ServiceID><CurrencyID>643</CurrencyID>"
      "<Amount>45.5</Amount><Cost_On_POS>1</Cost_On_POS><Cost_Client>2</Cost_Client>"
      "<Price_On_POS>0.5</Price_On_POS><Price_Client>0.25</Price_Client><Delta_Price>0</Delta_Price>"
      "<Delta_Cost>0</Delta_Cost><Pos_Delta_Price>0</Pos_Delta_Price><Pos_Delta_Cost>0</Pos_Delta_Cost>"
      "<Trn_Number>1</Trn_Number><VCID/>";
  // This transaction has no VCID and no Discount_Type, but does have a Discount_Value.
  const std::string trn_lnr =
      "<ID>5</ID><Type>2</Type><Trn_GUID>{L}</Trn_GUID><EmitentID>12</EmitentID><FilialNum>3</FilialNum>"
      "<POSID>7</POSID><TerminalID>1</TerminalID><Card_Number>9900</Card_Number>"
      "<Date_Of>2026-12-10T08:05:00Z</Date_Of><ServiceID>2</ServiceID><CurrencyID>643</CurrencyID>"
      "<Amount>1</Amount><Cost_On_POS>1</Cost_On_POS><Cost_Client>1</Cost_Client>"
      "<Price_On_POS>1</Price_On_POS><Price_Client>1</Price_Client><Delta_Price>0</Delta_Price>"
      "<Delta_Cost>0</Delta_Cost><Pos_Delta_Price>0</Pos_Delta_Price><Pos_Delta_Cost>0</Pos_Delta_Cost>"
      "<Trn_Number>1</Trn_Number><Discount_Value>1.5</Discount_Value>";
  // The shared expected arguments, left open with a trailing ", " so that each case closes the
  // object with its own schema number. The owner and web ids are 0 here because this test never
  // sets them. The date is expected without its "Z".
  const std::string trn_shared =
      R"({"p_vc_id": "", "p_odometr": null, "p_zun_amount": 45.5, "p_rfid_num": null, "p_zun_pos_id": 7, )"
      R"("p_zun_date_of": "2026-12-10T08:05:00", "p_card_holder": "", "p_zun_trn_guid": "{G}", )"
      R"("p_client_web_id": 0, "p_zun_cost_client": 2, "p_zun_cost_on_pos": 1, "p_zun_delta_cost": 0, )"
      R"("p_zun_service_id": 2, "p_zun_trn_number": 1, "p_emitent_web_id": 0, "p_zun_card_number": "7800", )"
      R"("p_zun_currency_id": 643, "p_zun_delta_price": 0, "p_zun_terminal_id": 1, "p_filial_petrol_id": 3, )"
      R"("p_zun_price_client": 0.25, "p_zun_pos_delta_cost": 0, "p_emitent_petrol_id": 12, "p_zun_price_on_pos": 0.5, )"
      R"("p_zun_pos_delta_price": 0, "p_zun_discount_type": null, "p_zun_acc_trn_comment": "", "p_zun_trn_bonus": null, )"
      R"("p_zun_current_bonus": null, "p_zun_filial_num_owner": 0, "p_zun_discount_value": null, )"
      R"("p_zun_emitent_id_owner": 0, )";
  // Values here are chosen to hit the sentinels the demo rows do not reach: -1, 0, absent elements
  // and the zero date-time.
  const Case cases[] = {
      // A schema number of -1 and absent odometer and RFID number: NULL; a 0 schema number: 0.
      {"TRN_OC sentinels", blank<TTrnOC>, trn_oc + "<Schema_Number>-1</Schema_Number>",
       {{"infoclientdata_trn", trn_shared + R"("p_zun_schema_number": null})"}}},
      {"TRN_OC without sentinels", blank<TTrnOC>, trn_oc + "<Schema_Number>0</Schema_Number>",
       {{"infoclientdata_trn", trn_shared + R"("p_zun_schema_number": 0})"}}},
      // A Lnr transaction without Discount_Type: its type is NULL, its value bound.
      {"TRN_LNR without discount type", blank<TTrnLnr>, trn_lnr,
       {{"infoclientdata_trn",
         R"({"p_vc_id": null, "p_odometr": null, "p_zun_amount": 1, "p_rfid_num": null, "p_zun_pos_id": 7, )"
         R"("p_zun_date_of": "2026-12-10T08:05:00", "p_card_holder": null, "p_zun_trn_guid": "{L}", )"
         R"("p_client_web_id": 0, "p_zun_cost_client": 1, "p_zun_cost_on_pos": 1, "p_zun_delta_cost": 0, )"
         R"("p_zun_service_id": 2, "p_zun_trn_number": 1, "p_emitent_web_id": 0, "p_zun_card_number": "9900", )"
         R"("p_zun_currency_id": 643, "p_zun_delta_price": 0, "p_zun_terminal_id": 1, "p_filial_petrol_id": 3, )"
         R"("p_zun_price_client": 1, "p_zun_pos_delta_cost": 0, "p_emitent_petrol_id": 12, "p_zun_price_on_pos": 1, )"
         R"("p_zun_pos_delta_price": 0, "p_zun_discount_type": null, "p_zun_acc_trn_comment": null, )"
         R"("p_zun_trn_bonus": null, "p_zun_current_bonus": null, "p_zun_filial_num_owner": 0, )"
         R"("p_zun_discount_value": 1.5, "p_zun_emitent_id_owner": 0, "p_zun_schema_number": null})"}}},
      // A goods line that only clears its transaction adds nothing.
      {"IBS to_remove", blank<TIbsTrn>,
       "<IBSGUID>to_remove</IBSGUID><IBS139GUID>{P}</IBS139GUID><IBSGdsCode>G1</IBSGdsCode>"
       "<IBSGdsName>x</IBSGdsName><IBSAmount>1</IBSAmount><IBSPrice>2</IBSPrice>",
       {}},
      {"IBS line", blank<TIbsTrn>,
       "<IBSGUID>{I}</IBSGUID><IBS139GUID>{P}</IBS139GUID><IBSGdsCode>G1</IBSGdsCode>"
       "<IBSGdsName>Crème Ā</IBSGdsName><IBSAmount>1</IBSAmount><IBSPrice>2.5</IBSPrice>",
       {{"add_ibs", R"({"p_price": 2.5, "p_amount": 1, "p_gdscode": "G1", "p_gdsname": "Cr\\u00E8me \\u0100", )"
                    R"("p_guid_139": "{P}", "p_ibs_quid": "{I}"})"}}},
      // Recharge results: absent elements are -1 or no date and go NULL, except the request id
      // and state, which are always bound; 0 stays 0; the zero date-time goes NULL.
      {"DR_STATE empty", blank<TDRResult>, "",
       {{"set_dr_request_result",
         R"({"p_price": null, "p_date_end": null, "p_date_begin": null, "p_dr_group_id": null, )"
         R"("p_dr_request_id": -1, "p_cancel_cause_id": null, "p_date_of_answer": null, )"
         R"("p_dr_id_in_group": null, "p_request_state_id": -1})"}}},
      {"DR_STATE zeros", blank<TDRResult>,
       "<DR_Request_ID>9</DR_Request_ID><Request_State_ID>2</Request_State_ID><Cancel_Cause_ID>0</Cancel_Cause_ID>"
       "<Price>0</Price><DR_Group_ID>0</DR_Group_ID><DR_ID_In_Group>0</DR_ID_In_Group>"
       "<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer><Date_Begin>2026-03-01T10:00:00Z</Date_Begin>",
       {{"set_dr_request_result",
         R"({"p_price": 0, "p_date_end": null, "p_date_begin": "2026-03-01T10:00:00", "p_dr_group_id": 0, )"
         R"("p_dr_request_id": 9, "p_cancel_cause_id": 0, "p_date_of_answer": null, )"
         R"("p_dr_id_in_group": 0, "p_request_state_id": 2})"}}},
      // A debit result carries the "DR_" elements and applies them as the debit's parameters.
      {"DD_STATE", blank<TDDResult>,
       "<DR_Request_ID>21</DR_Request_ID><Request_State_ID>3</Request_State_ID><DR_Group_ID>4</DR_Group_ID>"
       "<DR_ID_In_Group>1</DR_ID_In_Group><Price>.5</Price><Cancel_Cause_ID>2</Cancel_Cause_ID>",
       {{"set_dd_request_result",
         R"({"p_price": 0.5, "p_date_end": null, "p_date_begin": null, "p_dd_group_id": 4, )"
         R"("p_dd_request_id": 21, "p_cancel_cause_id": 2, "p_date_of_answer": null, )"
         R"("p_dd_id_in_group": 1, "p_request_state_id": 3})"}}},
      // A limit-change result without request id reads 0, unlike a recharge's -1.
      {"OIL_STATE empty", blank<TOILResult>, "",
       {{"set_oil_request_result",
         R"({"p_guid": "", "p_date_end": null, "p_date_begin": null, "p_oil_request_id": 0, )"
         R"("p_cancel_cause_id": null, "p_date_of_answer": null, "p_cancel_cause_str": "", "p_request_state_id": 0})"}}},
      {"COUPON_REQUEST_STATE", blank<TCouponReqResult>,
       "<Request_ID>5</Request_ID><Request_State_ID>1</Request_State_ID>"
       "<Date_Of_Answer>2026-07-01T12:00:00Z</Date_Of_Answer>",
       {{"set_coupon_req_result", R"({"p_request_id": 5, "p_cancel_cause_id": null, )"
                                  R"("p_date_of_answer": "2026-07-01T12:00:00", "p_request_state_id": 1})"}}},
      {"PACKAGE_CONFIRM", blank<TPackageConfirm>,
       "<ID>{W}</ID><PackagesReceipt>2026-11-01T06:05:00Z</PackagesReceipt><PackagesCount>2</PackagesCount>"
       "<PackagesState>1</PackagesState>",
       {{"confirm_package",
         R"({"p_state": 1, "p_package_id": "{W}", "p_datetime_receipt": "2026-11-01T06:05:00"})"}}},
      // Change records: 3 applies nothing; a delete binds only its own parameters.
      {"ONL_CARDS operation 3", blank<TOnlCard>,
       "<onl_client_id>C</onl_client_id><Card_Number>7801</Card_Number><days>1111111</days><time_from>0</time_from>"
       "<time_to>1440</time_to><card_type>1</card_type><plate_num/><Operation_Id>3</Operation_Id>",
       {}},
      {"ONL_CARDS delete", blank<TOnlCard>,
       "<onl_client_id>C</onl_client_id><Card_Number>7801</Card_Number><days>1111111</days><time_from>0</time_from>"
       "<time_to>1440</time_to><card_type>1</card_type><plate_num>А123ВС77</plate_num><Operation_Id>2</Operation_Id>",
       {{"del_onl_card", R"({"p_card_num": "7801"})"}}},
      {"ONL_CARDS update without last transaction", blank<TOnlCard>,
       "<onl_client_id>C</onl_client_id><Card_Number>7801</Card_Number><days>1111100</days><time_from>480</time_from>"
       "<time_to>1200</time_to><card_type>2</card_type><plate_num>Ö-789</plate_num><Operation_Id>1</Operation_Id>",
       {{"upd_onl_card",
         R"({"p_card_num": "7801", "p_time_to": 1200, "p_card_type": 2, "p_plate_num": "Ö-789", "p_time_from": 480, )"
         R"("p_onl_client_id": "C", "p_days_schedule": "1111100", "p_last_transaction": "1899-12-30T00:00:00"})"}}},
      {"CLIENT_TARIFS operation 3", blank<TClientTarif>,
       "<Tarif_Id>301</Tarif_Id><Base_Tarif_Id>100</Base_Tarif_Id><Operation_Id>3</Operation_Id>", {}},
      {"CLIENT_TARIFS_PRICES delete", blank<TClientTarifPrices>,
       "<Tarif_Id>301</Tarif_Id><Service_Id>2</Service_Id><Stert_Date>2026-01-01T06:00:00Z</Stert_Date>"
       "<Price>48.3</Price><Operation_Id>2</Operation_Id>",
       {{"del_client_tarif_price", R"({"p_start_date": "2026-01-01T06:00:00", "p_emitent_web_id": 0, )"
                                   R"("p_tarif_petrol_id": 301, "p_service_petrol_id": 2})"}}},
      {"CLIENT_TARIFS_DISCOUNTS delete", blank<TClientTarifDiscounts>,
       "<Tarif_Id>301</Tarif_Id><Service_Id>2</Service_Id><Discount>4.5</Discount><Discount_Type>1</Discount_Type>"
       "<Operation_Id>2</Operation_Id>",
       {{"del_client_tarif_discount",
         R"({"p_emitent_web_id": 0, "p_tarif_petrol_id": 301, "p_service_petrol_id": 2})"}}},
      {"ONL_CARD_LIM delete", blank<TOnlCardLimit>,
       "<Card_Number>7801</Card_Number><limit_type>6</limit_type><service_id>3</service_id>"
       "<daily_limit>1</daily_limit><weekly_limit>2</weekly_limit><monthly_limit>3</monthly_limit>"
       "<active>1</active><ind_limit>0</ind_limit><Operation_Id>2</Operation_Id>",
       {{"del_onl_card_limit",
         R"({"p_card_num": "7801", "p_limit_type_id": 6, "p_emitent_web_id": 0, "p_service_petrol_id": 3})"}}},
      // A customer balance without any element still applies, with the zero date-time.
      {"ONL_CUSTOMER_BALANCE empty", blank<TOnlCustBalance>, "",
       {{"upd_onl_client_balance",
         R"({"p_balance": 0, "p_onl_client_id": "", "p_last_transaction": "1899-12-30T00:00:00"})"}}},
      // Coupon settings: the zero dates and a PIN state of -1 go NULL, 0 stays.
      {"COUPONS_SETTINGS", blank<TCouponsSettings>,
       "<OnlClientId>ONL1</OnlClientId><CanCreateVC>1</CanCreateVC><CanVCFP>0</CanVCFP><CanVCPOSP>1</CanVCPOSP>"
       "<PinState>-1</PinState><CodeTableNum>2</CodeTableNum><CodeCount>10</CodeCount>"
       "<CodeExpDate>2027-06-30T00:00:00Z</CodeExpDate>",
       {{"upd_coupons_configs",
         R"({"p_can_fp": 0, "p_can_posp": 1, "p_pin_state": null, "p_code_count": 10, "p_can_create_vc": 1, )"
         R"("p_code_exp_date": "2027-06-30T00:00:00", "p_onl_client_id": "ONL1", "p_pin_exp_date": null, )"
         R"("p_code_table_num": 2, "p_last_date_create": null})"}}},
  };
  // Each case is read from its own `<R>` root, applied and committed. The whole call list after
  // `before` must equal the expected one, so an empty `calls` asserts that nothing was called.
  for (const auto& c : cases) {
    const auto doc = XmlDocument::parse("<R>" + c.children + "</R>");
    auto record = c.blank();
    record->LoadFromXml(*doc.root());
    const int before = last_call();
    record->SaveToDB(*m_session);
    m_session->commit();
    std::vector<std::string> expected;
    // Each expected call is normalised through the server so it compares as the log prints it.
    for (const auto& [proc, args] : c.calls) expected.push_back(call(proc, args));
    EXPECT_EQ(calls_after(before), expected) << c.what;
  }
}

// Applying one coupon after another: a coupon without a service date applies NULL, also after
// one that had a date.
TEST_F(ActivityRecordsTest, ConditionalParametersDoNotCarryOver) {
  // The coupon fields apart from DateService, which only the first of the two coupons gets.
  const std::string common =
      "<VCGuid>A</VCGuid><GroupGuid>G</GroupGuid><VCState>1</VCState><VCNumberView>0001-0002</VCNumberView>"
      "<DateCreate>2026-09-01T09:00:00Z</DateCreate><Price>500</Price><CardNumber/>";
  // Taken once, so both coupons' calls are read together in order.
  const int before = last_call();
  // The second coupon differs only by lacking DateService and must bind NULL, not the date applied
  // just before it.
  for (const std::string& extra : {std::string("<DateService>2026-09-15T18:30:00Z</DateService>"), std::string()}) {
    const auto doc = XmlDocument::parse("<R>" + common + extra + "</R>");
    TCoupons coupon;
    coupon.LoadFromXml(*doc.root());
    coupon.SaveToDB(*m_session);
  }
  m_session->commit();
  // `->>` gives SQL NULL for both a JSON null and a missing key, and both read as "null".
  const auto rows = m_db.admin().rows(fmt::format(
      "SELECT coalesce(args->>'p_date_service', 'null') FROM zun_exp_utils.calls WHERE call_no > {} ORDER BY call_no",
      before));
  // One call per coupon, so `rows[1]` is the coupon without a date.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at(0), "2026-09-15T18:30:00");
  EXPECT_EQ(rows[1].at(0), "null");
}

// Required elements: a record that lacks one fails to read, naming it.
TEST_F(ActivityRecordsTest, MissingRequiredElementsFailTheRecord) {
  // A record class, children that lack or spoil one element, and that element's name, which the
  // error must contain.
  struct Case {
    std::function<std::unique_ptr<TPersistentObject>()> blank;
    const char* children;
    const char* element;
  };
  // A present but unparseable value, such as the DateCreate here, also counts as missing.
  const Case cases[] = {
      // The count is never applied, yet it must be there.
      {blank<TPackageConfirm>, "<ID>{W}</ID><PackagesReceipt>2026-11-01T06:05:00Z</PackagesReceipt>"
                               "<PackagesState>1</PackagesState>",
       "PackagesCount"},
      // A card-limit delete still needs the limits.
      {blank<TOnlCardLimit>,
       "<Card_Number>7801</Card_Number><limit_type>6</limit_type><service_id>3</service_id>"
       "<weekly_limit>2</weekly_limit><monthly_limit>3</monthly_limit><active>1</active><ind_limit>0</ind_limit>"
       "<Operation_Id>2</Operation_Id>",
       "daily_limit"},
      {blank<TTrnOC>,
       "<ID>5</ID><Type>1</Type><Trn_GUID>{G}</Trn_GUID><EmitentID>12</EmitentID><FilialNum>3</FilialNum>"
       "<POSID>7</POSID><TerminalID>1</TerminalID><Card_Number>7800</Card_Number>"
       "<Date_Of>2026-12-10T08:05:00Z</Date_Of><ServiceID>2</ServiceID><CurrencyID>643</CurrencyID>"
       "<Amount>45.5</Amount><Cost_On_POS>1</Cost_On_POS><Cost_Client>2</Cost_Client>"
       "<Price_On_POS>0.5</Price_On_POS><Price_Client>0.25</Price_Client><Delta_Price>0</Delta_Price>"
       "<Delta_Cost>0</Delta_Cost><Pos_Delta_Price>0</Pos_Delta_Price><Pos_Delta_Cost>0</Pos_Delta_Cost>"
       "<Trn_Number>1</Trn_Number>",
       "VCID"},
      // The tariff price's date is read under its own spelling only.
      {blank<TClientTarifPrices>,
       "<Tarif_Id>301</Tarif_Id><Service_Id>2</Service_Id><Start_Date>2026-01-01T06:00:00Z</Start_Date>"
       "<Price>48.3</Price><Operation_Id>1</Operation_Id>",
       "Stert_Date"},
      {blank<TCoupons>,
       "<VCGuid>A</VCGuid><GroupGuid>G</GroupGuid><VCState>1</VCState><VCNumberView>1</VCNumberView>"
       "<DateCreate>not a date</DateCreate><Price>500</Price><CardNumber/>",
       "DateCreate"},
  };
  for (const auto& c : cases) {
    const auto doc = XmlDocument::parse(std::string("<R>") + c.children + "</R>");
    auto record = c.blank();
    try {
      // Loading must throw `zun::Error`. Reaching the next line means the record was accepted
      // without the element.
      record->LoadFromXml(*doc.root());
      ADD_FAILURE() << c.element << " not required";
    } catch (const zun::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.element), std::string::npos) << e.what();
    }
  }
}

// Limit rows carry the web side's code of their kind and period; a row whose pair has none is
// left out with one journal line, and the rest of the section still goes out.
TEST_F(ActivityRecordsTest, LimitTypeCodes) {
  // Fills a grid of kinds and types with ids spelled from the pair: C12 is kind 1, type 2. The
  // online-client grid is 3×4, the card grid 2×3 plus K-1 with kind -1, and the coupon grid 2×3.
  // TRUNCATE removes the demo's limit rows so only these are read.
  m_db.admin().exec(
      "TRUNCATE zun.onl_client_limits, zun.onl_card_limits, zun.coupon_limits;"
      "INSERT INTO zun.onl_client_limits (customers_id, kind_limit, limit_type, services_id) "
      "  SELECT 'C' || k || t, k, t, 1 FROM generate_series(0, 2) k, generate_series(0, 3) t ORDER BY k, t;"
      "INSERT INTO zun.onl_card_limits (card_num, kind_limit, limit_type, services_id) "
      "  SELECT 'K' || k || t, k, t, 2 FROM generate_series(0, 1) k, generate_series(0, 2) t ORDER BY k, t;"
      "INSERT INTO zun.onl_card_limits (card_num, kind_limit, limit_type, services_id) VALUES ('K-1', -1, 0, 2);"
      "INSERT INTO zun.coupon_limits (customers_id, kind_limit, limit_type, services_id) "
      "  SELECT 'V' || k || t, k, t, 3 FROM generate_series(0, 1) k, generate_series(0, 2) t ORDER BY k, t;");
  // Registered after the inserts so that these rows are the package's entries.
  add_package(kPackageId);

  // Maps each record's id to the limit-type code it carries, for any of the three limit classes.
  const auto codes = [](const ObjectList& list) {
    std::map<std::string, int> out;
    for (const auto& r : list) {
      if (const auto* l = dynamic_cast<const TOnlLimits*>(r.get())) out[l->online_client_id] = l->limit_type;
      if (const auto* l = dynamic_cast<const TOnlCardLimit*>(r.get())) out[l->card_number] = l->limit_type;
      if (const auto* l = dynamic_cast<const TCouponLimits*>(r.get())) out[l->online_client_id] = l->limit_type;
    }
    return out;
  };
  auto online = read(TExchangeDataType::OnlLimitsList);
  ASSERT_TRUE(online);
  // 6 of the 12 rows have a code; the other six (type 3, or kind 2) appear only in the journal.
  // For example, C12 gives `kOnlineCode[2][3]` = 6.
  EXPECT_EQ(codes(*online), (std::map<std::string, int>{
                                {"C00", 2}, {"C01", 1}, {"C02", 3}, {"C10", 5}, {"C11", 4}, {"C12", 6}}));
  auto cards = read(TExchangeDataType::OnlCardLimitList);
  ASSERT_TRUE(cards);
  // K-1, with kind -1, is skipped; the other six cards carry the same codes as the online clients.
  EXPECT_EQ(codes(*cards), (std::map<std::string, int>{
                               {"K00", 2}, {"K01", 1}, {"K02", 3}, {"K10", 5}, {"K11", 4}, {"K12", 6}}));
  auto coupons = read(TExchangeDataType::CouponLimitList);
  ASSERT_TRUE(coupons);
  // No coupon row with `limit_type` 2 has a code, so only four remain.
  EXPECT_EQ(codes(*coupons), (std::map<std::string, int>{{"V00", 2}, {"V01", 1}, {"V10", 5}, {"V11", 4}}));

  // One line per skipped row, in read order: online clients, then cards, then coupons, each by id.
  const std::vector<std::string> expected_journal = {
      "Error: ONL_LIMITS row skipped (OnlClient id = C03, Service petrol id = 1): kind_limit 0 with limit_type 3 "
      "has no limit type code",
      "Error: ONL_LIMITS row skipped (OnlClient id = C13, Service petrol id = 1): kind_limit 1 with limit_type 3 "
      "has no limit type code",
      "Error: ONL_LIMITS row skipped (OnlClient id = C20, Service petrol id = 1): kind_limit 2 with limit_type 0 "
      "has no limit type code",
      "Error: ONL_LIMITS row skipped (OnlClient id = C21, Service petrol id = 1): kind_limit 2 with limit_type 1 "
      "has no limit type code",
      "Error: ONL_LIMITS row skipped (OnlClient id = C22, Service petrol id = 1): kind_limit 2 with limit_type 2 "
      "has no limit type code",
      "Error: ONL_LIMITS row skipped (OnlClient id = C23, Service petrol id = 1): kind_limit 2 with limit_type 3 "
      "has no limit type code",
      "Error: ONL_CARD_LIM row skipped (Card number = K-1, Service petrol id = 2): kind_limit -1 with limit_type 0 "
      "has no limit type code",
      "Error: COUPON_LIMITS row skipped (OnlClient id = V02, Service petrol id = 3): kind_limit 0 with limit_type 2 "
      "has no limit type code",
      "Error: COUPON_LIMITS row skipped (OnlClient id = V12, Service petrol id = 3): kind_limit 1 with limit_type 2 "
      "has no limit type code",
  };
  // Exact equality, so an extra line or a different order also fails.
  EXPECT_EQ(m_journal, expected_journal);
  EXPECT_FALSE(m_session->in_transaction());
}

// ClearInDB drops the goods lines of the parent transaction, whatever the line's own GUID.
TEST_F(ActivityRecordsTest, ClearingGoodsLines) {
  const int before = last_call();
  // The first GUID is the marker that `SaveToDB` skips (see ApplyRules); the second is an ordinary
  // line.
  for (const char* guid : {"to_remove", "{I}"}) {
    TIbsTrn line;
    line.line_guid = guid;
    line.parent_guid = "{P}";
    // Each `ClearInDB` makes one `ibs_clear`, keyed only by the parent transaction's GUID.
    line.ClearInDB(*m_session);
  }
  m_session->commit();
  // Both lines give the identical call, so the line's own GUID plays no part.
  EXPECT_EQ(calls_after(before),
            (std::vector<std::string>{call("ibs_clear", R"({"p_trn_quid": "{P}"})"),
                                      call("ibs_clear", R"({"p_trn_quid": "{P}"})")}));
}

// A status request names the emitent by its text identifier when it has one.
TEST_F(ActivityRecordsTest, StatusRequestEmitent) {
  struct Case {
    const char* text;
    int number;
    const char* bound;
  };
  // A non-empty text wins even when the number differs ("17" bound with number 5). Empty text
  // falls back to the number, bound as the string "17". "W-9" is bound as given.
  for (const Case& c : {Case{"17", 5, "17"}, Case{"", 17, "17"}, Case{"W-9", 17, "W-9"}}) {
    TStatusRequest request;
    request.package_id = "{S}";
    request.EmitentWebIdText = c.text;
    request.EmitentWebId = c.number;
    const int before = last_call();
    request.SaveToDB(*m_session);
    m_session->commit();
    EXPECT_EQ(calls_after(before),
              std::vector<std::string>{call("status_package_request",
                                            fmt::format(R"({{"p_package_id": "{{S}}", "p_emitent_id_web": "{}"}})",
                                                        c.bound))});
  }
}

// Confirmations of received packages go out with the package being built, and again with the
// next one when that package was never sent; status requests ask about every sent package the
// web side has not confirmed.
TEST_F(ActivityRecordsTest, PackageControlFollowsWhatWasSent) {
  auto& admin = m_db.admin();
  // Starts with one received package, {W1}, no packages made, and no confirmations.
  admin.exec("TRUNCATE zun.inbound_packages, zun.package_confirmations; DELETE FROM zun.packages;"
             "INSERT INTO zun.inbound_packages (package_id, datetime_create) VALUES ('{W1}', '2026-12-01');");
  // The package ids of the confirmations or status requests that the mapper reads now.
  const auto ids = [this](TExchangeDataType type) {
    std::vector<std::string> out;
    auto list = read(type);
    EXPECT_TRUE(list);
    for (const auto& r : *list) {
      if (const auto* c = dynamic_cast<const TPackageConfirm*>(r.get())) out.push_back(c->package_id);
      if (const auto* s = dynamic_cast<const TStatusRequest*>(r.get())) out.push_back(s->package_id);
    }
    return out;
  };
  const std::vector<std::string> w1 = {"{W1}"};
  const std::vector<std::string> none;
  // Setting `send_date` is what marks a package as sent to both lists.
  const auto send = [&admin](const char* id) {
    admin.exec(fmt::format("UPDATE zun.packages SET send_date = now() WHERE package_id = '{}'", id));
  };

  // Before any package exists, the confirmation is still listed.
  EXPECT_EQ(ids(TExchangeDataType::PackageConfirmList), w1);  // no package yet: due, not given away
  add_package("{A}");
  EXPECT_EQ(ids(TExchangeDataType::PackageConfirmList), w1);
  // Registering {A} records the confirmation as going in {A}.
  EXPECT_EQ(admin.scalar("SELECT confirm_in FROM zun.inbound_packages"), "{A}");
  add_package("{B}");  // {A} was never sent: its confirmations go with {B}
  // {A} has no `send_date`, so the confirmation is still due and goes out with {B}.
  EXPECT_EQ(ids(TExchangeDataType::PackageConfirmList), w1);
  send("{B}");
  // Once {B} is sent, the confirmation is no longer due.
  EXPECT_EQ(ids(TExchangeDataType::PackageConfirmList), none);
  // Clearing `confirm_in` makes the confirmation due again, so {C} carries it.
  admin.exec("UPDATE zun.inbound_packages SET confirm_in = NULL");  // the web side asked again
  add_package("{C}");
  EXPECT_EQ(ids(TExchangeDataType::PackageConfirmList), w1);

  // Only {B} is sent and unconfirmed: {A} was never sent and {C} not yet.
  EXPECT_EQ(ids(TExchangeDataType::StatusRequestList), (std::vector<std::string>{"{B}"}));
  send("{C}");
  admin.exec("INSERT INTO zun.package_confirmations (package_id, state) VALUES ('{B}', 1)");
  // After {C} is sent and {B} confirmed, only {C} is asked about.
  EXPECT_EQ(ids(TExchangeDataType::StatusRequestList), (std::vector<std::string>{"{C}"}));
  // Package control must log nothing.
  EXPECT_TRUE(m_journal.empty());
  EXPECT_FALSE(m_session->in_transaction());
}

}  // namespace
}  // namespace zun::records
