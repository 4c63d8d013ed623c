// Client and card records against the reference OC database: every type through its mapper,
// the data document and the receiving side's recorder; the apply rules of elements the web side
// may write; what the client-type mode leaves out; what a package carries after changes.
#include <fmt/format.h>

#include <functional>

#include "base/error.hpp"
#include "db/session.hpp"
#include "records/card_records.hpp"
#include "records/client_records.hpp"
#include "records/mapper_factory.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/packages.hpp"
#include "support/pg_fixture.hpp"
#include "support/record_roundtrip.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;

using db::DataType;
using testing::blank_record;
using testing::same_record;

// Package identifier that read() uses by default and that the tests registering a single package
// pass to add_package(); it must be registered before any package-bound type is read under it.
const char* const kPackageId = "{5A1C7E20-3B4D-4F6A-8C9E-0D1F2A3B4C5D}";

// Fixture over the reference database: every test starts from freshly generated demo data, reads
// through its own session and mapper data module, and checks results through the separate admin
// connection of m_db, so anything written through m_session has to be committed before the admin
// side can query it.
class ClientRecordsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // Demo data is generated anew before every test, so counts and record ids in the expectations
    // below refer to this generated set.
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    m_session = m_db.connect();
  }

  // Registers a package the way the export does: its own transaction, committed.
  void add_package(const std::string& id) { testing::register_package(*m_session, id, DateTime::from_parts(2026, 12, 10, 22, 31, 15)); }

  // The records of `type` as the export reads them.
  std::unique_ptr<ObjectList> read(TExchangeDataType type, int client_mode = 0,
                                   const std::string& package_id = kPackageId) {
    // The factory picks the mapper class from the exchange type; the mapper reads through
    // m_session and writes into the shared m_data_module.
    auto mapper = TMapperFactory::CreateMapper(type, *m_session, m_data_module);
    EXPECT_TRUE(mapper);
    // Every message the mapper logs lands in m_journal; tests assert the journal is empty to show
    // that reading raised nothing.
    mapper->OnLog = [this](const std::string& m, bool) { m_journal.push_back(m); };
    // Package-bound types are read by package, so client_mode has no effect on them; the other
    // types are read by client mode and ignore package_id.
    return TTypeRequestEnum::IsPackageBound(type) ? mapper->GetByPackage(package_id)
                                                  : mapper->GetByClientType(client_mode);
  }

  // The record of `list` for which `pick` holds.
  template <class Record>
  static const Record& find(const ObjectList& list, const std::function<bool(const Record&)>& pick) {
    // Walks the list in order and returns the first record that has the dynamic type Record and
    // satisfies pick; records of other types are skipped rather than failing the cast.
    for (const auto& r : list) {
      if (const auto* x = dynamic_cast<const Record*>(r.get()); x != nullptr && pick(*x)) return *x;
    }
    // No match throws, which fails the calling test instead of returning a dangling reference.
    throw zun::Error("no such record");
  }

  // Round-trips a JSON text through PostgreSQL jsonb so that it comes out in the same canonical
  // key order and spacing as the recorded calls. The key order written in the expected strings
  // therefore does not matter. Dollar quoting lets the text carry double quotes without escaping.
  std::string json(const std::string& text) { return m_db.admin().scalar("SELECT $j$" + text + "$j$::jsonb::text").value(); }

  // Connected session the mappers read through and the records save through; tests commit it
  // before checking through the admin connection.
  std::unique_ptr<db::Session> m_session;
  // Data module handed to every mapper this fixture creates.
  TdmOCOutDataModule m_data_module;
  // Messages logged by mappers created through read(), in the order they were logged.
  std::vector<std::string> m_journal;
};

// The element of one record as the data document writes it.
// ---- Every type: mapped, written, read back, applied ----

// A new client read back keeps its phone only for the client types that register by phone.
bool same_new_client(const TPersistentObject& back, const TPersistentObject& mapped) {
  // Takes a copy of the mapped record, so clearing the phone below leaves the original untouched.
  auto expected = dynamic_cast<const TNewClient&>(mapped);
  // Only client types 3 and 4 keep the phone after the round trip. For example, a type 2 client
  // mapped with phone "+7 1" is compared as if its phone were empty, matching the apply rule that
  // reads the phone only for types 3 and 4.
  if (expected.ClientType != 3 && expected.ClientType != 4) expected.phone.clear();
  // The rest of the comparison is the plain field-by-field one used for the other types.
  return same_record<TNewClient>(back, expected);
}

// Check queries: each builds, from the procedure the mapper read, the call a record must have
// made, and returns the calls that differ. Client web ids are 100000 + the OC number.
constexpr const char* kNewClientCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'clientlist_update', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_emitent_id_web', 17, 'p_zun_id', n.client_id, 'p_zun_type', n.client_type,
      'p_zun_name', pg_temp.web_text(n.client_name),
      'p_name_for_report', pg_temp.web_text(coalesce(n.name_for_report, '')),
      'p_zun_email', coalesce(n.e_mail, ''), 'p_zun_inbl', n.in_black_list,
      'p_graph_num_card', coalesce(n.max_gr_card_num, ''),
      'p_sl_al_debtor_sign', coalesce(n.sign_dayli_limit, 0),
      'p_sl_in_debtor_sign', coalesce(n.sign_dayli_inform, 0),
      'p_ml_al_debtor_sign', coalesce(n.sign_monthly_limit, 0),
      'p_ml_in_debtor_sign', coalesce(n.sign_monthly_inform, 0),
      'p_zun_phone', CASE WHEN n.client_type IN (3, 4) THEN coalesce(n.phone, '') ELSE '' END,
      'p_generate_login', 0, 'p_card_or_email', 0, 'p_password_num_crd', 0) AS args
    FROM zun_export_out_pack.{}(0) n WHERE n.client_id = (c.args->>'p_zun_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('clientlist_update', e.args))";

// The single {} placeholder becomes the OC or loyalty listing function. fmt::runtime is needed
// because the pattern is a variable, not a literal, and the SQL must contain no other braces or
// fmt would take them as fields. The new client listing is called with 0, not with the package.
// Each check LEFT JOINs every recorded call to the row it should come from. A call without a
// matching row gets NULL expected arguments, and IS DISTINCT FROM compares the pairs null-safely,
// so such a call is returned as a difference as well.
const std::string kNewClientOCCheck = fmt::format(fmt::runtime(kNewClientCheck), "get_new_client_list_oc");
// Same check against the loyalty listing; only the function name differs.
const std::string kNewClientLnrCheck = fmt::format(fmt::runtime(kNewClientCheck), "get_new_client_list_lnr");

// Client data of the OC side: every requisite is bound, NULL texts become empty and NULL numbers
// 0, while both dates are passed through as they are so that a NULL date stays NULL.
constexpr const char* kClientDataOCCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'clientdata_update', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_emitent_id_web', 17, 'p_zun_client_id', x.cln_id, 'p_zun_client_type', x.cln_type,
      'p_zun_client_name', pg_temp.web_text(x.cln_name),
      'p_name_for_report', pg_temp.web_text(coalesce(x.name_for_report, '')),
      'p_zun_client_mail', coalesce(x.cln_email, ''), 'p_zun_client_inbl', x.cln_bl,
      'p_sl_al_debtor_sign', coalesce(x.sl_al_debtor_sign, 0),
      'p_sl_in_debtor_sign', coalesce(x.sl_in_debtor_sign, 0),
      'p_ml_al_debtor_sign', coalesce(x.ml_al_debtor_sign, 0),
      'p_ml_in_debtor_sign', coalesce(x.ml_in_debtor_sign, 0),
      'p_onl_client_id', coalesce(x.onl_client_id, ''), 'p_zun_client_phone', coalesce(x.phone, ''),
      'p_wl_al_debtor_sign', coalesce(x.wl_al_debtor_sign, 0),
      'p_wl_in_debtor_sign', coalesce(x.wl_in_debtor_sign, 0),
      'p_inn', pg_temp.web_text(coalesce(x.inn, '')), 'p_kpp', pg_temp.web_text(coalesce(x.kpp, '')),
      'p_address', pg_temp.web_text(coalesce(x.address, '')),
      'p_fact_address', pg_temp.web_text(coalesce(x.fact_address, '')),
      'p_account', coalesce(x.account, ''), 'p_bank_name', pg_temp.web_text(coalesce(x.bank_name, '')),
      'p_corr_account', coalesce(x.corr_account, ''), 'p_bik', coalesce(x.bik, ''),
      'p_fax', coalesce(x.fax, ''), 'p_consignee_petrol_id', coalesce(x.consignee_id, 0),
      'p_payer_firm_petrol_id', coalesce(x.buyer_firm_id, 0), 'p_contract_date', x.contract_date,
      'p_contract_num', coalesce(x.contract_num, ''), 'p_director_fio', coalesce(x.director_fio, ''),
      'p_director_post', coalesce(x.director_post, ''), 'p_controller_fio', coalesce(x.controller_fio, ''),
      'p_warrant_number', coalesce(x.warrant_number, ''), 'p_warrant_date', x.warrant_date,
      'p_manager_email', coalesce(x.manager_email, ''), 'p_client_tarif_id', coalesce(x.client_tarif, 0)) AS args
    FROM zun_export_out_pack.get_client_list_export_oc(:package) x
    WHERE x.cln_id = (c.args->>'p_zun_client_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('clientdata_update', e.args))";

// The loyalty side gives no requisites: the apply binds empty texts, zeros and NULL dates.
constexpr const char* kClientDataLnrCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'clientdata_update', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_emitent_id_web', 17, 'p_zun_client_id', x.cln_id, 'p_zun_client_type', x.cln_type,
      'p_zun_client_name', pg_temp.web_text(x.cln_name),
      'p_name_for_report', pg_temp.web_text(coalesce(x.name_for_report, '')),
      'p_zun_client_mail', coalesce(x.cln_email, ''), 'p_zun_client_inbl', x.cln_bl,
      'p_sl_al_debtor_sign', coalesce(x.sl_al_debtor_sign, 0),
      'p_sl_in_debtor_sign', coalesce(x.sl_in_debtor_sign, 0),
      'p_ml_al_debtor_sign', coalesce(x.ml_al_debtor_sign, 0),
      'p_ml_in_debtor_sign', coalesce(x.ml_in_debtor_sign, 0),
      'p_onl_client_id', '', 'p_zun_client_phone', coalesce(x.cln_phone, ''),
      'p_wl_al_debtor_sign', 0, 'p_wl_in_debtor_sign', 0, 'p_inn', '', 'p_kpp', '',
      'p_address', pg_temp.web_text(coalesce(x."Address", '')), 'p_fact_address', '',
      'p_account', '', 'p_bank_name', '', 'p_corr_account', '', 'p_bik', '',
      'p_fax', coalesce(x.fax, ''), 'p_consignee_petrol_id', 0, 'p_payer_firm_petrol_id', 0,
      'p_contract_date', NULL, 'p_contract_num', '', 'p_director_fio', '', 'p_director_post', '',
      'p_controller_fio', '', 'p_warrant_number', '', 'p_warrant_date', NULL,
      'p_manager_email', '', 'p_client_tarif_id', 0) AS args
    FROM zun_export_out_pack.get_client_list_export_lnr(:package) x
    WHERE x.cln_id = (c.args->>'p_zun_client_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('clientdata_update', e.args))";

// Holders are matched by web id, computed as 100000 plus the client id; for example client 2 is
// expected under web id 100002.
constexpr const char* kHolderCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'infoclientdata_holder', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object('p_client_web_id', 100000 + h.client_id,
                              'p_zun_holder_name', pg_temp.web_text(h.holder)) AS args
    FROM zun_export_out_pack.{}(:package) h
    WHERE 100000 + h.client_id = (c.args->>'p_client_web_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('infoclientdata_holder', e.args))";

// The OC and loyalty holder checks share one query and differ only in the listing function
// substituted for the placeholder.
const std::string kHolderOCCheck = fmt::format(fmt::runtime(kHolderCheck), "get_holder_oc_list");
const std::string kHolderLnrCheck = fmt::format(fmt::runtime(kHolderCheck), "get_holder_lnr_list");

// The AD parameter listing takes no argument, so this check does not depend on the package; a
// missing sex is expected as an empty text and the birth date as given.
constexpr const char* kAdClientCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'set_ad_client_params', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object('p_client_web_id', 100000 + a.client_id, 'p_birth', a.birth,
                              'p_sex', coalesce(a.sex, '')) AS args
    FROM zun_export_out_pack.get_ad_client_params() a
    WHERE 100000 + a.client_id = (c.args->>'p_client_web_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('set_ad_client_params', e.args))";

// An account call is matched on both the client web id and the service id, so each call is
// compared with the row for the same client and service; every barrier and sum missing in the
// listing is expected as 0.
constexpr const char* kAccountCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'infoclientdata_account', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_emitent_web_id', 17, 'p_client_web_id', 100000 + a.client_id,
      'p_zun_service_petrol_id', a.acc_srv_id, 'p_zun_balance', a.acc_balance,
      'p_zun_dl_inf_barrier', coalesce(a.dl_inform_barrier, 0),
      'p_zun_dl_alrm_barrier', coalesce(a.dl_alarm_barrier, 0),
      'p_zun_ml_inf_barrier', coalesce(a.ml_inform_barrier, 0),
      'p_zun_ml_alrm_barrier', coalesce(a.ml_alarm_barrier, 0),
      'p_zun_time_credit', coalesce(a.acc_time_credit, 0), 'p_zun_overdraft', coalesce(a.acc_overdraft, 0),
      'p_zun_limit_overdraft', coalesce(a.acc_limit_overdraft, 0), 'p_zun_vc_sum', coalesce(a.acc_vc_sum, 0),
      'p_operation_id', a.operation_id) AS args
    FROM zun_export_out_pack.get_account_list(:package) a
    WHERE 100000 + a.client_id = (c.args->>'p_client_web_id')::integer
      AND a.acc_srv_id = (c.args->>'p_zun_service_petrol_id')::integer) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('infoclientdata_account', e.args))";

// A fuel card leaves the loyalty parameters NULL; a deleted one goes by its number alone.
constexpr const char* kCardOCCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, e.proc, e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT CASE k.operation_id WHEN 1 THEN 'upd_card' ELSE 'del_card' END AS proc,
           CASE k.operation_id WHEN 1 THEN jsonb_build_object(
             'p_client_web_id', 100000 + k.client_id, 'p_zun_card_num', k.crd_graphnum,
             'p_zun_card_state', k.crd_state, 'p_zun_card_holder', pg_temp.web_text(coalesce(k.crd_holder, '')),
             'p_zun_bonus_exists', k.prs_bns_exist, 'p_zun_bonus_size', coalesce(k.prs_bonus_size, 0),
             'p_zun_bonus_quota', coalesce(k.prs_bonus_quota, 0),
             'p_max_consumption', nullif(coalesce(k.max_consumption, 0), -1),
             'p_petroltank', nullif(coalesce(k.petroltank, 0), -1), 'p_is_vc_card', k.is_vc_card,
             'p_zun_lnr_types_id', NULL, 'p_zun_current_bonus', NULL, 'p_zun_max_bonus', NULL,
             'p_zun_old_bonus', NULL, 'p_zun_discont_percent', NULL, 'p_zun_expiry_date', NULL,
             'p_ad_bonus', NULL, 'p_ad_begin_of_period', NULL)
           ELSE jsonb_build_object('p_card_number', k.crd_graphnum) END AS args
    FROM zun_export_out_pack.get_card_oc_list(:package) k
    WHERE k.crd_graphnum = coalesce(c.args->>'p_zun_card_num', c.args->>'p_card_number')) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM (e.proc, e.args))";

// A loyalty card: no fuel bonus, never a VC card, no tank; -1 and NULL dates go as NULL.
constexpr const char* kCardLnrCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, e.proc, e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT CASE k."Operation_Id" WHEN 1 THEN 'upd_card' ELSE 'del_card' END AS proc,
           CASE k."Operation_Id" WHEN 1 THEN jsonb_build_object(
             'p_client_web_id', 100000 + k.client_id, 'p_zun_card_num', k."CRD_GRAPHNUM",
             'p_zun_card_state', k."CRD_STATE", 'p_zun_card_holder', pg_temp.web_text(coalesce(k."CRD_HOLDER", '')),
             'p_zun_bonus_exists', 0, 'p_zun_bonus_size', 0, 'p_zun_bonus_quota', 0,
             'p_max_consumption', NULL, 'p_petroltank', NULL, 'p_is_vc_card', 0,
             'p_zun_lnr_types_id', nullif(coalesce(k."LNR_TYPE", 0), -1),
             'p_zun_current_bonus', nullif(coalesce(k."CURRENT_BONUS", 0), -1),
             'p_zun_max_bonus', nullif(coalesce(k."MAX_BONUS", 0), -1),
             'p_zun_old_bonus', nullif(coalesce(k."OLD_BONUS", 0), -1),
             'p_zun_discont_percent', nullif(coalesce(k."DISCONT_PERCENT", 0), -1),
             'p_zun_expiry_date', k."EXPIRY_DATE", 'p_ad_bonus', nullif(coalesce(k."Ad_bonus", 0), -1),
             'p_ad_begin_of_period', k."Ad_begin_of_period")
           ELSE jsonb_build_object('p_card_number', k."CRD_GRAPHNUM") END AS args
    FROM zun_export_out_pack.get_card_lnr_list(:package) k
    WHERE k."CRD_GRAPHNUM" = coalesce(c.args->>'p_zun_card_num', c.args->>'p_card_number')) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM (e.proc, e.args))";

// Purses are identified by card number and service together. The coalesce picks the update or the
// deletion key name before the whole result is cast to integer. A deletion expects only the card
// number, the service and the emitent.
constexpr const char* kPurseCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, e.proc, e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT CASE p.operation_id WHEN 1 THEN 'upd_purse' ELSE 'del_purse' END AS proc,
           CASE p.operation_id WHEN 1 THEN jsonb_build_object(
             'p_emitent_web_id', 17, 'p_zun_card_num', p.gr_nomer, 'p_zun_service_petrol_id', p.prs_srv_id,
             'p_zun_balance', p.prs_balance, 'p_zun_balance_quota', coalesce(p.prs_balance_quota, 0),
             'p_zun_quota', coalesce(p.prs_quota, 0), 'p_zun_quota_type', coalesce(p.prs_quota_type, 0),
             'p_zun_quota_kind', coalesce(p.prs_quota_kind, 0),
             'p_zun_schema_number', coalesce(p.prs_schema_num, 0))
           ELSE jsonb_build_object('p_card_number', p.gr_nomer, 'p_service_petrol_id', p.prs_srv_id,
                                   'p_emitent_web_id', 17) END AS args
    FROM zun_export_out_pack.get_purse_oc_list(:package) p
    WHERE p.gr_nomer = coalesce(c.args->>'p_zun_card_num', c.args->>'p_card_number')
      AND p.prs_srv_id = coalesce(c.args->>'p_zun_service_petrol_id', c.args->>'p_service_petrol_id')::integer
  ) e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM (e.proc, e.args))";

// Tags bound to a card are matched on the tag number alone and carry the card's number; the
// listing is called with 0.
constexpr const char* kMifareCardCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'infoclientdata_mifare', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_zun_card_num', m.card_petrol_num, 'p_mifare_card_num', m.mifare_num,
      'p_mifare_serial_num', coalesce(m.mifare_serial_num, ''), 'p_mifare_days', coalesce(m.days, ''),
      'p_mifare_time_from', coalesce(m.time_from, 0), 'p_mifare_time_to', coalesce(m.time_to, 0),
      'p_petroltank', coalesce(m.petroltank, 0), 'p_vehicle_name', pg_temp.web_text(coalesce(m.vehicle_name, '')),
      'p_vehicle_number', pg_temp.web_text(coalesce(m.vehicle_number, ''))) AS args
    FROM zun_export_out_pack.get_mifare_card_list(0) m
    WHERE m.mifare_num = c.args->>'p_mifare_card_num') e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('infoclientdata_mifare', e.args))";

// Tags bound to a client carry the client web id instead of a card number and are also matched on
// the tag number.
constexpr const char* kMifareClientCheck = R"(
  SELECT c.call_no, c.proc_name, c.args, 'infoclientdata_client_mifare', e.args
  FROM new_calls c LEFT JOIN LATERAL (
    SELECT jsonb_build_object(
      'p_client_web_id', 100000 + m.client_id, 'p_mifare_card_num', m.mifare_num,
      'p_mifare_serial_num', coalesce(m.mifare_serial_num, ''), 'p_mifare_days', coalesce(m.days, ''),
      'p_mifare_time_from', coalesce(m.time_from, 0), 'p_mifare_time_to', coalesce(m.time_to, 0),
      'p_petroltank', coalesce(m.petroltank, 0), 'p_vehicle_name', pg_temp.web_text(coalesce(m.vehicle_name, '')),
      'p_vehicle_number', pg_temp.web_text(coalesce(m.vehicle_number, ''))) AS args
    FROM zun_export_out_pack.get_mifare_client_list() m
    WHERE m.mifare_num = c.args->>'p_mifare_card_num') e ON true
  WHERE (c.proc_name, c.args) IS DISTINCT FROM ('infoclientdata_client_mifare', e.args))";

// One entry per exchange type. Each gives the count query for the number of records the reference
// data should yield, the factory for an empty record to read the document into, the comparison
// between the record read back and the mapped one, and the check query for the calls its apply
// made. The counts follow the client type split: 1 and 2 on the OC side, 3 and 4 on the loyalty
// side, and 2 and 3 for AD parameters.
const testing::RoundTripType kTypes[] = {
    {TExchangeDataType::NewClientListOc,
     "SELECT count(*) FROM zun.clients WHERE NOT web_registered AND client_type IN (1, 2)",
     blank_record<TNewClient>, same_new_client, kNewClientOCCheck.c_str()},
    {TExchangeDataType::NewClientListLnr,
     "SELECT count(*) FROM zun.clients WHERE NOT web_registered AND client_type IN (3, 4)",
     blank_record<TNewClient>, same_new_client, kNewClientLnrCheck.c_str()},
    {TExchangeDataType::ClientExportOcList, "SELECT count(*) FROM zun.clients WHERE client_type IN (1, 2)",
     blank_record<TClientForDataFile>, same_record<TClientForDataFile>, kClientDataOCCheck},
    {TExchangeDataType::ClientExportLnrList, "SELECT count(*) FROM zun.clients WHERE client_type IN (3, 4)",
     blank_record<TClientForDataFile>, same_record<TClientForDataFile>, kClientDataLnrCheck},
    {TExchangeDataType::HolderOcList,
     "SELECT count(*) FROM zun.clients WHERE client_type IN (1, 2) AND holder IS NOT NULL",
     blank_record<THolder>, same_record<THolder>, kHolderOCCheck.c_str()},
    {TExchangeDataType::HolderLnrList,
     "SELECT count(*) FROM zun.clients WHERE client_type IN (3, 4) AND holder IS NOT NULL",
     blank_record<THolder>, same_record<THolder>, kHolderLnrCheck.c_str()},
    {TExchangeDataType::AdClientParamsList,
     "SELECT count(*) FROM zun.clients WHERE client_type IN (2, 3) AND (birth IS NOT NULL OR sex IS NOT NULL)",
     blank_record<TAdClientParams>, same_record<TAdClientParams>, kAdClientCheck},
    {TExchangeDataType::AccountList, "SELECT count(*) FROM zun.accounts", blank_record<TAccount>,
     same_record<TAccount>, kAccountCheck},
    {TExchangeDataType::CardOcList, "SELECT count(*) FROM zun.cards_oc", blank_record<TCardOC>,
     same_record<TCardOC>, kCardOCCheck},
    {TExchangeDataType::CardLnrList, "SELECT count(*) FROM zun.cards_lnr", blank_record<TCardLnr>,
     same_record<TCardLnr>, kCardLnrCheck},
    {TExchangeDataType::PurseList, "SELECT count(*) FROM zun.purses", blank_record<TPurse>, same_record<TPurse>,
     kPurseCheck},
    {TExchangeDataType::MifareCardList, "SELECT count(*) FROM zun.mifare_tags WHERE card_id IS NOT NULL",
     blank_record<TMifareOnCard>, same_record<TMifareOnCard>, kMifareCardCheck},
    {TExchangeDataType::MifareClnList, "SELECT count(*) FROM zun.mifare_tags WHERE card_id IS NULL",
     blank_record<TMifareOnClient>, same_record<TMifareOnClient>, kMifareClientCheck},
};

// Registers the package, then runs every type of kTypes through mapping, writing the data
// document, reading it back and applying it through the recorder.
TEST_F(ClientRecordsTest, EveryTypeSurvivesTheDocumentAndAppliesThroughTheRecorder) {
  // The package must exist before the package-bound types can be mapped under its id.
  add_package(kPackageId);
  // Every deletion travels too.
  ASSERT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.package_entries WHERE operation = 2 AND type_name IN "
                                "('ACCOUNT_LIST', 'CARD_OC_LIST', 'PURSE_LIST')"),
            "3");
  // The document is written into a temporary directory named after this test's subject, under the
  // file name the export uses.
  testing::TempDir dir("clients");
  testing::round_trip(*m_session, m_db.admin(), kTypes, kPackageId, dir / "ZUNOCExport_0001203_1.xml");
}

// ---- What the document carries ----

TEST_F(ClientRecordsTest, ElementsAsTheDocumentCarriesThem) {
  // Only the package-bound types below need the package; AD parameters and client tags are read by
  // client mode 0.
  add_package(kPackageId);
  auto lnr_clients = read(TExchangeDataType::ClientExportLnrList);
  auto ad_params = read(TExchangeDataType::AdClientParamsList);
  auto oc_cards = read(TExchangeDataType::CardOcList);
  auto lnr_cards = read(TExchangeDataType::CardLnrList);
  auto client_tags = read(TExchangeDataType::MifareClnList);
  // A null list would mean the mapper produced nothing for a type the demo data fills, so the
  // element checks below would be meaningless.
  ASSERT_TRUE(lnr_clients && ad_params && oc_cards && lnr_cards && client_tags);

  // What the loyalty side does not give goes out as 0, empty and the zero date-time.
  EXPECT_EQ(element_text(find<TClientForDataFile>(*lnr_clients, [](const auto& c) { return c.ClientPetrolId == 4; })),
            "\t\t<CLIENT_DATA>\r\n"
            "\t\t\t<ID>4</ID>\r\n"
            "\t\t\t<Type>4</Type>\r\n"
            "\t\t\t<Name>АО &quot;Лояльность-4&quot;</Name>\r\n"
            "\t\t\t<RptName>Клиент 4</RptName>\r\n"
            "\t\t\t<EMail>client4@example.ru</EMail>\r\n"
            "\t\t\t<InBL>0</InBL>\r\n"
            "\t\t\t<MaxCrdNum/>\r\n"
            "\t\t\t<SLALFlag>0</SLALFlag>\r\n"
            "\t\t\t<SLINFlag>0</SLINFlag>\r\n"
            "\t\t\t<MLALFlag>1</MLALFlag>\r\n"
            "\t\t\t<MLINFlag>0</MLINFlag>\r\n"
            "\t\t\t<OnlClientId/>\r\n"
            "\t\t\t<Phone>+7 900 0000004</Phone>\r\n"
            "\t\t\t<WLALFlag>0</WLALFlag>\r\n"
            "\t\t\t<WLINFlag>0</WLINFlag>\r\n"
            "\t\t\t<INN/>\r\n"
            "\t\t\t<KPP/>\r\n"
            "\t\t\t<Address>г. Москва, ул. Тестовая, д. 4</Address>\r\n"
            "\t\t\t<FactAddress/>\r\n"
            "\t\t\t<Account/>\r\n"
            "\t\t\t<BankName/>\r\n"
            "\t\t\t<CorrAccount/>\r\n"
            "\t\t\t<BIK/>\r\n"
            "\t\t\t<Fax>+7 495 0000004</Fax>\r\n"
            "\t\t\t<ConsigneeID>0</ConsigneeID>\r\n"
            "\t\t\t<BuyerFirmID>0</BuyerFirmID>\r\n"
            "\t\t\t<ContractDate>1899-12-30T00:00:00Z</ContractDate>\r\n"
            "\t\t\t<ContractNum/>\r\n"
            "\t\t\t<DirectorFIO/>\r\n"
            "\t\t\t<DirectorPost/>\r\n"
            "\t\t\t<ControllerFIO/>\r\n"
            "\t\t\t<WarrantNum/>\r\n"
            "\t\t\t<WarrantDate>1899-12-30T00:00:00Z</WarrantDate>\r\n"
            "\t\t\t<ManagerEmail/>\r\n"
            "\t\t\t<ClientTarif>0</ClientTarif>\r\n"
            "\t\t</CLIENT_DATA>\r\n");

  // A birth date that is not known.
  EXPECT_EQ(element_text(find<TAdClientParams>(*ad_params, [](const auto& a) { return a.ClientPetrolId == 6; })),
            "\t\t<AD_CLIENT_PARAMS>\r\n\t\t\t<ID>6</ID>\r\n\t\t\t<Type>2</Type>\r\n"
            "\t\t\t<Ad_birth>1899-12-30</Ad_birth>\r\n\t\t\t<Ad_sex>M</Ad_sex>\r\n\t\t</AD_CLIENT_PARAMS>\r\n");

  // Float-9 fields (no "0" before the point) beside float-15 ones; a NULL holder is empty.
  EXPECT_EQ(element_text(find<TCardOC>(*oc_cards, [](const auto& k) { return k.card_number == "7826000000051"; })),
            "\t\t<CARD_OC>\r\n\t\t\t<ID>5</ID>\r\n\t\t\t<Type>1</Type>\r\n"
            "\t\t\t<Num>7826000000051</Num>\r\n\t\t\t<State>0</State>\r\n\t\t\t<CardHolder/>\r\n"
            "\t\t\t<Bonus_Exists>1</Bonus_Exists>\r\n\t\t\t<BonusSize>3.75</BonusSize>\r\n"
            "\t\t\t<Bonus_Quota>1001</Bonus_Quota>\r\n\t\t\t<Max_Consumption>0</Max_Consumption>\r\n"
            "\t\t\t<PetrolTank>.5</PetrolTank>\r\n\t\t\t<IsVC>0</IsVC>\r\n\t\t\t<OperationId>1</OperationId>\r\n"
            "\t\t</CARD_OC>\r\n");
  // A second card shows the short form on consumption instead: 0.5 becomes ".5", while the whole
  // number 400 goes out without a fraction.
  const auto& card_1 = find<TCardOC>(*oc_cards, [](const auto& k) { return k.card_number == "7826000000012"; });
  EXPECT_NE(element_text(card_1).find("<Max_Consumption>.5</Max_Consumption>\r\n\t\t\t<PetrolTank>400</PetrolTank>"),
            std::string::npos);
  // A whole consumption such as 120 goes out without a point.
  const auto& card_2 = find<TCardOC>(*oc_cards, [](const auto& k) { return k.card_number == "7826000000022"; });
  EXPECT_NE(element_text(card_2).find("<Max_Consumption>120</Max_Consumption>"), std::string::npos);

  // A loyalty card without expiry date; -1 as the OC gives it; float-9 percent.
  EXPECT_EQ(element_text(find<TCardLnr>(*lnr_cards, [](const auto& k) { return k.ClientPetrolId == 11; })),
            "\t\t<CARD_LNR>\r\n\t\t\t<ID>11</ID>\r\n\t\t\t<Type>3</Type>\r\n"
            "\t\t\t<Num>9643000000110</Num>\r\n\t\t\t<State>1</State>\r\n"
            "\t\t\t<CardHolder>IVAN PETROV 11</CardHolder>\r\n\t\t\t<Lnr_Type>3</Lnr_Type>\r\n"
            "\t\t\t<Current_Bonus>135.74</Current_Bonus>\r\n\t\t\t<Max_Bonus>5000</Max_Bonus>\r\n"
            "\t\t\t<Old_Bonus>27.5</Old_Bonus>\r\n\t\t\t<Discont_Percent>2.5</Discont_Percent>\r\n"
            "\t\t\t<Expiry_Date>1899-12-30T00:00:00Z</Expiry_Date>\r\n\t\t\t<Ad_bonus>1.1</Ad_bonus>\r\n"
            "\t\t\t<Ad_begin_of_period>2026-01-01T11:00:00Z</Ad_begin_of_period>\r\n"
            "\t\t\t<Operation_Id>1</Operation_Id>\r\n\t\t</CARD_LNR>\r\n");
  // A -1 coming from the OC side is written as -1, unchanged; it becomes NULL only in the apply,
  // as the loyalty card check shows.
  EXPECT_NE(element_text(find<TCardLnr>(*lnr_cards, [](const auto& k) { return k.ClientPetrolId == 7; }))
                .find("<Lnr_Type>-1</Lnr_Type>"),
            std::string::npos);

  // A tag bound to a client: no card number, client type 1 whatever the client's type.
  for (const auto& r : *client_tags) EXPECT_EQ(dynamic_cast<const TMifareOnClient&>(*r).ClientType, 1);
  // The ampersand in the vehicle name is written as an entity, and the Cyrillic text goes out
  // unchanged. A NULL serial number and a NULL vehicle number become empty elements.
  EXPECT_EQ(element_text(find<TMifareOnClient>(*client_tags, [](const auto& m) { return m.ClientPetrolId == 12; })),
            "\t\t<MIFARE_CLN>\r\n\t\t\t<ID>12</ID>\r\n\t\t\t<Type>1</Type>\r\n"
            "\t\t\t<MifCrdNum>ML00000012</MifCrdNum>\r\n\t\t\t<MifCrdSerialNum/>\r\n"
            "\t\t\t<MifDays>0000011</MifDays>\r\n\t\t\t<MifTimeFrom>0</MifTimeFrom>\r\n"
            "\t\t\t<MifTimeTo>1439</MifTimeTo>\r\n\t\t\t<MifPetrolTank>300</MifPetrolTank>\r\n"
            "\t\t\t<MifVehicleName>Volvo FH &amp; прицеп</MifVehicleName>\r\n"
            "\t\t\t<MifVehicleNumber/>\r\n\t\t</MIFARE_CLN>\r\n");
  // None of the five reads above logged anything.
  EXPECT_TRUE(m_journal.empty());
}

// ---- Apply rules of elements the web side may write ----

TEST_F(ClientRecordsTest, ApplyRules) {
  // One element set the web side may write, and the single call its apply must record.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TPersistentObject>()> blank;
    // Child elements only; the loop wraps them in a root element before parsing.
    std::string children;
    std::string expected;  // {"proc": ..., "args": ...}, or "null" when nothing is applied
  };
  // TrnCount is read but has no counterpart among the expected arguments.
  const std::string new_client =
      "<ID>5</ID><Name>N</Name><RptName>R</RptName><EMail>e@x</EMail><InBL>0</InBL><MaxCrdNum>7</MaxCrdNum>"
      "<SLALFlag>1</SLALFlag><SLINFlag>0</SLINFlag><MLALFlag>0</MLALFlag><MLINFlag>1</MLINFlag>"
      "<TrnCount>3</TrnCount><Phone>+7 1</Phone>";
  // Arguments every new client case shares; the type and phone are appended per case. Login
  // generation, card-or-email and password-number are always expected as 0.
  const std::string new_client_args =
      R"("p_zun_id": 5, "p_zun_name": "N", "p_zun_inbl": 0, "p_zun_email": "e@x", "p_emitent_id_web": 17, )"
      R"("p_card_or_email": 0, "p_generate_login": 0, "p_graph_num_card": "7", "p_name_for_report": "R", )"
      R"("p_password_num_crd": 0, "p_ml_al_debtor_sign": 0, "p_ml_in_debtor_sign": 1, )"
      R"("p_sl_al_debtor_sign": 1, "p_sl_in_debtor_sign": 0, )";
  // Only the mandatory client data elements; every absent text is expected as an empty string.
  const std::string client_data =
      "<ID>7</ID><Type>1</Type><Name>N</Name><InBL>0</InBL><SLALFlag>0</SLALFlag><SLINFlag>0</SLINFlag>"
      "<MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag><ConsigneeID>0</ConsigneeID><BuyerFirmID>0</BuyerFirmID>"
      "<ClientTarif>0</ClientTarif>";
  // Shared arguments of the client data cases; WL signs and both dates differ per case and are
  // appended.
  const std::string client_data_args =
      R"("p_bik": "", "p_fax": "", "p_inn": "", "p_kpp": "", "p_account": "", "p_address": "", )"
      R"("p_bank_name": "", "p_contract_num": "", "p_director_fio": "", "p_fact_address": "", )"
      R"("p_corr_account": "", "p_director_post": "", "p_emitent_id_web": 17, "p_manager_email": "", )"
      R"("p_onl_client_id": "", "p_zun_client_id": 7, "p_controller_fio": "", "p_warrant_number": "", )"
      R"("p_client_tarif_id": 0, "p_name_for_report": "", "p_zun_client_inbl": 0, "p_zun_client_mail": "", )"
      R"("p_zun_client_name": "N", "p_zun_client_type": 1, "p_ml_al_debtor_sign": 0, "p_ml_in_debtor_sign": 0, )"
      R"("p_sl_al_debtor_sign": 0, "p_sl_in_debtor_sign": 0, "p_zun_client_phone": "", )"
      R"("p_consignee_petrol_id": 0, "p_payer_firm_petrol_id": 0, )";
  // Card 1 of client 1, so its expected web id is 100000 + 1.
  const std::string card_oc =
      "<ID>1</ID><Type>1</Type><Num>C1</Num><State>1</State><CardHolder>H</CardHolder><Bonus_Exists>0</Bonus_Exists>"
      "<BonusSize>0</BonusSize><Bonus_Quota>0</Bonus_Quota><IsVC>1</IsVC>";
  // Loyalty parameters a fuel card never carries are expected as null; tank and consumption are
  // appended per case.
  const std::string card_oc_args =
      R"("p_ad_bonus": null, "p_is_vc_card": 1, "p_zun_card_num": "C1", "p_client_web_id": 100001, )"
      R"("p_zun_max_bonus": null, "p_zun_old_bonus": null, "p_zun_bonus_size": 0, "p_zun_card_state": 1, )"
      R"("p_zun_bonus_quota": 0, "p_zun_card_holder": "H", "p_zun_expiry_date": null, "p_zun_bonus_exists": 0, )"
      R"("p_zun_lnr_types_id": null, "p_ad_begin_of_period": null, "p_zun_current_bonus": null, )"
      R"("p_zun_discont_percent": null, )";
  // Loyalty card of client 3, expected under web id 100003; the Lnr_Type element and the operation
  // are added per case.
  const std::string card_lnr = "<ID>3</ID><Type>3</Type><Num>L1</Num><State>0</State><CardHolder>H</CardHolder>";
  // For a loyalty card the fuel bonus fields are fixed at 0 and the VC flag at 0, while tank and
  // consumption are null.
  const std::string card_lnr_args =
      R"("p_ad_bonus": null, "p_is_vc_card": 0, "p_petroltank": null, "p_zun_card_num": "L1", )"
      R"("p_client_web_id": 100003, "p_zun_max_bonus": null, "p_zun_old_bonus": null, "p_zun_bonus_size": 0, )"
      R"("p_zun_card_state": 0, "p_max_consumption": null, "p_zun_bonus_quota": 0, "p_zun_card_holder": "H", )"
      R"("p_zun_expiry_date": null, "p_zun_bonus_exists": 0, "p_ad_begin_of_period": null, )"
      R"("p_zun_current_bonus": null, "p_zun_discont_percent": null, )";
  // Purse elements without the operation, which each case appends.
  const std::string purse =
      "<ID>1</ID><Type>1</Type><Card_Number>C1</Card_Number><ServiceID>3</ServiceID><Balance>1.5</Balance>"
      "<BalanceQuota>0</BalanceQuota><Quota>0</Quota><Quota_Type>1</Quota_Type><Quota_Kind>2</Quota_Kind>"
      "<Schema_Number>4</Schema_Number>";
  // An account element set that leaves out time credit, overdraft, overdraft limit and VC sum; the
  // account case expects all four as 0.
  const std::string account =
      "<ID>2</ID><Type>2</Type><ServiceID>1</ServiceID><Balance>10.25</Balance><DLInformBarrier>1</DLInformBarrier>"
      "<DLAlarmBarrier>2</DLAlarmBarrier><MLInformBarrier>3</MLInformBarrier><MLAlarmBarrier>4</MLAlarmBarrier>"
      "<Operation_Id>1</Operation_Id>";

  // Operations other than 1 and 2 apply nothing, so the cases of operation 3 expect "null". A
  // missing date element binds NULL, and so does the zero date-time. A missing Lnr_Type binds
  // NULL, while an explicit 0 is bound as 0.
  const Case cases[] = {
      {"new client of type 2: the phone is not read", blank_record<TNewClient>,
       (new_client + "<Type>2</Type>"),
       (R"({"proc": "clientlist_update", "args": {)" + new_client_args +
        R"("p_zun_type": 2, "p_zun_phone": ""}})")
           },
      {"new client of type 3: the phone is read", blank_record<TNewClient>, (new_client + "<Type>3</Type>"),
       (R"({"proc": "clientlist_update", "args": {)" + new_client_args +
        R"("p_zun_type": 3, "p_zun_phone": "+7 1"}})")
           },
      {"client data: WL signs, a contract date, no warrant date", blank_record<TClientForDataFile>,
       (client_data + "<WLALFlag>1</WLALFlag><WLINFlag>0</WLINFlag><ContractDate>2025-03-04T10:11:12Z</ContractDate>"
                      "<WarrantDate>1899-12-30T00:00:00Z</WarrantDate>")
           ,
       (R"({"proc": "clientdata_update", "args": {)" + client_data_args +
        R"("p_wl_al_debtor_sign": 1, "p_wl_in_debtor_sign": 0, "p_contract_date": "2025-03-04T10:11:12", )"
        R"("p_warrant_date": null}})")
           },
      {"client data without the defaulted elements", blank_record<TClientForDataFile>, client_data,
       (R"({"proc": "clientdata_update", "args": {)" + client_data_args +
        R"("p_wl_al_debtor_sign": 0, "p_wl_in_debtor_sign": 0, "p_contract_date": null, "p_warrant_date": null}})")
           },
      {"AD data without birth date", blank_record<TAdClientParams>, "<ID>2</ID><Type>2</Type><Ad_sex>F</Ad_sex>",
       R"({"proc": "set_ad_client_params", "args": {"p_sex": "F", "p_birth": null, "p_client_web_id": 100002}})"},
      {"AD data with a birth date", blank_record<TAdClientParams>,
       "<ID>2</ID><Type>2</Type><Ad_birth>1980-02-29</Ad_birth><Ad_sex>F</Ad_sex>",
       R"({"proc": "set_ad_client_params", "args": {"p_sex": "F", "p_birth": "1980-02-29", "p_client_web_id": 100002}})"},
      {"account without time credit and the other defaulted sums", blank_record<TAccount>, account,
       R"({"proc": "infoclientdata_account", "args": {"p_zun_vc_sum": 0, "p_zun_balance": 10.25, "p_operation_id": 1, )"
       R"("p_client_web_id": 100002, "p_emitent_web_id": 17, "p_zun_overdraft": 0, "p_zun_time_credit": 0, )"
       R"("p_zun_dl_inf_barrier": 1, "p_zun_ml_inf_barrier": 3, "p_zun_dl_alrm_barrier": 2, )"
       R"("p_zun_ml_alrm_barrier": 4, "p_zun_limit_overdraft": 0, "p_zun_service_petrol_id": 1}})"},
      {"fuel card without tank and consumption", blank_record<TCardOC>,
       (card_oc + "<OperationId>1</OperationId>"),
       (R"({"proc": "upd_card", "args": {)" + card_oc_args + R"("p_petroltank": null, "p_max_consumption": null}})")
           },
      {"fuel card with tank and consumption", blank_record<TCardOC>,
       (card_oc + "<Max_Consumption>.5</Max_Consumption><PetrolTank>120</PetrolTank><OperationId>1</OperationId>")
           ,
       (R"({"proc": "upd_card", "args": {)" + card_oc_args + R"("p_petroltank": 120, "p_max_consumption": 0.5}})")
           },
      {"fuel card deleted", blank_record<TCardOC>, (card_oc + "<OperationId>2</OperationId>"),
       R"({"proc": "del_card", "args": {"p_card_number": "C1"}})"},
      {"fuel card of operation 3", blank_record<TCardOC>, (card_oc + "<OperationId>3</OperationId>"), "null"},
      {"loyalty card without type", blank_record<TCardLnr>, (card_lnr + "<Operation_Id>1</Operation_Id>"),
       (R"({"proc": "upd_card", "args": {)" + card_lnr_args + R"("p_zun_lnr_types_id": null}})")},
      {"loyalty card of type 0", blank_record<TCardLnr>,
       (card_lnr + "<Lnr_Type>0</Lnr_Type><Operation_Id>1</Operation_Id>"),
       (R"({"proc": "upd_card", "args": {)" + card_lnr_args + R"("p_zun_lnr_types_id": 0}})")},
      {"loyalty card deleted", blank_record<TCardLnr>, (card_lnr + "<Operation_Id>2</Operation_Id>"),
       R"({"proc": "del_card", "args": {"p_card_number": "L1"}})"},
      {"purse updated", blank_record<TPurse>, (purse + "<Operation_Id>1</Operation_Id>"),
       R"({"proc": "upd_purse", "args": {"p_zun_quota": 0, "p_zun_balance": 1.5, "p_zun_card_num": "C1", )"
       R"("p_emitent_web_id": 17, "p_zun_quota_kind": 2, "p_zun_quota_type": 1, "p_zun_balance_quota": 0, )"
       R"("p_zun_schema_number": 4, "p_zun_service_petrol_id": 3}})"},
      {"purse deleted", blank_record<TPurse>, (purse + "<Operation_Id>2</Operation_Id>"),
       R"({"proc": "del_purse", "args": {"p_card_number": "C1", "p_emitent_web_id": 17, "p_service_petrol_id": 3}})"},
      {"purse of operation 3", blank_record<TPurse>, (purse + "<Operation_Id>3</Operation_Id>"), "null"},
      {"tag on a client", blank_record<TMifareOnClient>,
       "<ID>9</ID><Type>1</Type><Card_Number>ignored</Card_Number><MifCrdNum>M</MifCrdNum>"
       "<MifCrdSerialNum>S</MifCrdSerialNum><MifDays>1</MifDays><MifTimeFrom>1</MifTimeFrom><MifTimeTo>2</MifTimeTo>"
       "<MifPetrolTank>3</MifPetrolTank><MifVehicleName>Škoda</MifVehicleName><MifVehicleNumber>А1</MifVehicleNumber>",
       R"({"proc": "infoclientdata_client_mifare", "args": {"p_petroltank": 3, "p_mifare_days": "1", )"
       R"("p_vehicle_name": "\\u0160koda", "p_client_web_id": 100009, "p_mifare_card_num": "M", )"
       R"("p_vehicle_number": "А1", "p_mifare_time_to": 2, "p_mifare_serial_num": "S", "p_mifare_time_from": 1}})"},
  };
  // Each case is applied and committed on its own; only calls numbered above the maximum taken
  // just before the save count as its calls.
  for (const auto& c : cases) {
    // Wrapping the children in a root element gives LoadFromXml one element whose children it
    // reads.
    const auto doc = XmlDocument::parse("<R>" + c.children + "</R>");
    auto record = c.blank();
    record->LoadFromXml(*doc.root());
    // The import sets the emitent and the client web id before saving; here the emitent comes from
    // the support constant that the expectations show as 17.
    record->EmitentWebId = testing::kEmitentWebId;
    if (auto* client = dynamic_cast<TClientData*>(record.get())) {
      // Only client records get a web id, derived from the OC number: ID 9 gives 100009.
      client->ClientWebId = testing::kClientWebIdBase + client->ClientPetrolId;
    }
    // Snapshot through the admin connection; coalesce yields 0 while the call log is still empty.
    const std::string before = m_db.admin().scalar("SELECT coalesce(max(call_no), 0) FROM zun_exp_utils.calls").value();
    record->SaveToDB(*m_session);
    // Without the commit, the admin connection would not see the calls made through m_session.
    m_session->commit();
    // jsonb_agg yields NULL when no call was made, and -> 0 of NULL stays NULL, so coalesce turns
    // it into 'null'. A case whose apply must do nothing therefore compares "null" with "null".
    EXPECT_EQ(m_db.admin().scalar(fmt::format(
                  "SELECT coalesce(jsonb_agg(jsonb_build_object('proc', proc_name, 'args', args)) -> 0, 'null')::text "
                  "FROM zun_exp_utils.calls WHERE call_no > {}",
                  before)),
              json(c.expected))
        << c.what;
  }
}

// The client data procedure hands back the client's web identifier.
TEST_F(ClientRecordsTest, ClientDataTakesItsWebIdBack) {
  add_package(kPackageId);
  // The front record of the OC client data list is client 1 of type 1, as the Describe() check
  // below shows.
  auto list = read(TExchangeDataType::ClientExportOcList);
  ASSERT_TRUE(list);
  auto& record = dynamic_cast<TClientForDataFile&>(*list->front());
  // Freshly mapped, the record has no web id yet.
  EXPECT_EQ(record.ClientWebId, 0);
  // Saving runs clientdata_update, and the record takes the web id that the procedure returns.
  record.SaveToDB(*m_session);
  m_session->commit();
  // The recording procedure hands back its own call number as the web id, so the last
  // clientdata_update call number must equal the id the record now holds.
  EXPECT_EQ(std::to_string(record.ClientWebId),
            m_db.admin().scalar("SELECT max(call_no) FROM zun_exp_utils.calls WHERE proc_name = 'clientdata_update'"));
  EXPECT_EQ(record.Describe(), "Client web id = " + std::to_string(record.ClientWebId) + ", ClientPetrolId = 1, Client type = 1");
}

// ---- The client-type mode ----

TEST_F(ClientRecordsTest, ModesThatExcludeATypeReadNothing) {
  // A session that was never connected: any use of it would fail and be journaled.
  auto offline = db::make_postgres_session();
  // Separate data module, since the fixture's m_data_module belongs to the connected session's
  // mappers.
  TdmOCOutDataModule data_module;
  struct Case {
    TExchangeDataType type;
    int mode;
  };
  // Modes that exclude every type the list can hold: AD parameters in mode 1 and client-bound tags
  // in mode 2.
  for (const Case c : {Case{TExchangeDataType::AdClientParamsList, 1}, Case{TExchangeDataType::MifareClnList, 2}}) {
    auto mapper = TMapperFactory::CreateMapper(c.type, *offline, data_module);
    std::vector<std::string> journal;
    mapper->OnLog = [&journal](const std::string& m, bool) { journal.push_back(m); };
    // A null result, as opposed to an empty list, is the answer for a mode that leaves the type
    // out; it must come without touching the session.
    EXPECT_EQ(mapper->GetByClientType(c.mode), nullptr) << static_cast<int>(c.type);
    // The streamed text is only evaluated when the expectation fails, that is when the journal is
    // not empty, so front() is never called on an empty vector.
    EXPECT_TRUE(journal.empty()) << journal.front();
  }
}

// Each mode selects records by client type, and the listed order is the order the mapper returns
// them.
TEST_F(ClientRecordsTest, ModesSelectTheClients) {
  struct Case {
    TExchangeDataType type;
    int mode;
    std::vector<int> client_types;  // of the records, in order
  };
  // Mode 0 takes both types of a side. On the OC side mode 1 keeps type 1 and mode 2 keeps type 2.
  // On the loyalty side mode 1 keeps type 4 and mode 2 keeps type 3. For AD parameters mode 2
  // reads the same as mode 0.
  const Case cases[] = {
      {TExchangeDataType::NewClientListOc, 0, {1, 2, 1, 2}},
      {TExchangeDataType::NewClientListOc, 1, {1, 1}},
      {TExchangeDataType::NewClientListOc, 2, {2, 2}},
      {TExchangeDataType::NewClientListLnr, 1, {4, 4}},
      {TExchangeDataType::NewClientListLnr, 2, {3, 3}},
      {TExchangeDataType::AdClientParamsList, 0, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
      {TExchangeDataType::AdClientParamsList, 2, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
      {TExchangeDataType::MifareCardList, 0, {1, 2, 1}},
      {TExchangeDataType::MifareCardList, 1, {1, 1}},
      {TExchangeDataType::MifareCardList, 2, {2}},
      // Client-bound tags: every record of type 1, also the loyalty firm's.
      {TExchangeDataType::MifareClnList, 0, {1, 1}},
      {TExchangeDataType::MifareClnList, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    auto list = read(c.type, c.mode);
    ASSERT_TRUE(list) << static_cast<int>(c.type) << " mode " << c.mode;
    std::vector<int> types;
    // A record yields its client type through whichever of the two bases it derives from; a record
    // of neither adds nothing, which would show as a shorter list.
    for (const auto& r : *list) {
      if (const auto* x = dynamic_cast<const TClientData*>(r.get())) types.push_back(x->ClientType);
      if (const auto* x = dynamic_cast<const TClient*>(r.get())) types.push_back(x->ClientType);
    }
    EXPECT_EQ(types, c.client_types) << static_cast<int>(c.type) << " mode " << c.mode;
  }
  // None of the reads above logged anything.
  EXPECT_TRUE(m_journal.empty());
}

// ---- Change tracking ----

TEST_F(ClientRecordsTest, PackagesCarryWhatChangedSinceThePreviousOne) {
  // The first package takes everything pending, so only what changes after it can show up in the
  // second.
  add_package("{00000000-0000-0000-0000-000000000001}");
  // Four changes: a new holder for client 2, a deleted fuel card, a purse balance raised by 1, and
  // an account update that writes back the same value.
  m_db.admin().exec(
      "UPDATE zun.clients SET holder = 'NEW HOLDER' WHERE id = 2;"
      "UPDATE zun.cards_oc SET is_deleted = true WHERE graph_num = '7826000000011';"
      "UPDATE zun.purses SET balance = balance + 1 WHERE id = 1;"
      "UPDATE zun.accounts SET balance = balance WHERE id = 1;");  // no change: not sent again
  const std::string second = "{00000000-0000-0000-0000-000000000002}";
  // The second package collects only what changed since the first.
  add_package(second);
  struct Case {
    TExchangeDataType type;
    std::size_t records;
  };
  // The holder change brings both the holder record and client 2's client data, one record each.
  // Raising the purse balance yields one purse, and deleting the card yields one card. Setting the
  // account balance to itself yields no account, and nothing on the loyalty side changed.
  const Case cases[] = {
      {TExchangeDataType::ClientExportOcList, 1}, {TExchangeDataType::ClientExportLnrList, 0},
      {TExchangeDataType::HolderOcList, 1},       {TExchangeDataType::HolderLnrList, 0},
      {TExchangeDataType::AccountList, 0},        {TExchangeDataType::CardOcList, 1},
      {TExchangeDataType::CardLnrList, 0},        {TExchangeDataType::PurseList, 1},
  };
  for (const auto& c : cases) {
    auto list = read(c.type, 0, second);
    ASSERT_TRUE(list) << static_cast<int>(c.type);
    EXPECT_EQ(list->size(), c.records) << static_cast<int>(c.type);
  }
  // Read again, the holder record carries the new name from the update.
  auto holders = read(TExchangeDataType::HolderOcList, 0, second);
  EXPECT_EQ(dynamic_cast<const THolder&>(*holders->front()).holder_name, "NEW HOLDER");
  auto cards = read(TExchangeDataType::CardOcList, 0, second);
  // The deleted card travels as the card with the delete operation, not as an update.
  const auto& deleted = dynamic_cast<TCardOC&>(*cards->front());
  EXPECT_EQ(deleted.card_number, "7826000000011");
  EXPECT_EQ(deleted.operation_id, kOperationDelete);
  // None of the reads logged anything, including the empty lists.
  EXPECT_TRUE(m_journal.empty());
}

}  // namespace
}  // namespace zun::records
