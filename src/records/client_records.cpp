/*
 * Client-side records are bound to XML elements, row columns and stored-procedure parameters
 * through constant field tables with one procedure each. The records are a new client, the client
 * of a data file, a card holder, a client's ad parameters and an account. Most types need only
 * their table and procedure accessors. TNewClient reads its phone only for client types 3 and 4.
 * TClientForDataFile saves itself through its own call and takes back the web id the database
 * returns. It also has a mapping-only table for the loyalty side's rows, whose column names partly
 * differ.
 */
#include "records/client_records.hpp"

namespace zun::records {

// ---- TNewClient ----

namespace {
using NC = TNewClient;
// The new-client table. Unlike the per-card tables, ID and Type are sent as parameters (P_ZUN_ID,
// P_ZUN_TYPE) and the client is not named by web id. TrnCount has an element and a column but no
// parameter, so it never reaches clientlist_update.
const Field<NC> kNewClientFields[] = {
    {.member = &NC::EmitentWebId, .param = "P_EMITENT_ID_WEB"},
    {.member = &NC::ClientPetrolId, .element = "ID", .column = "client_id", .param = "P_ZUN_ID"},
    {.member = &NC::ClientType, .element = "Type", .column = "client_type", .param = "P_ZUN_TYPE"},
    {.member = &NC::client_name, .element = "Name", .kind = Kind::Unicode, .column = "client_name",
     .param = "P_ZUN_NAME"},
    {.member = &NC::name_for_report, .element = "RptName", .kind = Kind::Unicode, .column = "name_for_report",
     .param = "P_NAME_FOR_REPORT"},
    {.member = &NC::e_mail, .element = "EMail", .kind = Kind::Text, .column = "e_mail", .param = "P_ZUN_EMAIL"},
    {.member = &NC::black_list_sign, .element = "InBL", .column = "in_black_list", .param = "P_ZUN_INBL"},
    {.member = &NC::max_card_number, .element = "MaxCrdNum", .kind = Kind::Text, .column = "max_gr_card_num",
     .param = "P_GRAPH_NUM_CARD"},
    {.member = &NC::daily_limit_alarm, .element = "SLALFlag", .column = "sign_dayli_limit",
     .param = "P_SL_AL_DEBTOR_SIGN"},
    {.member = &NC::daily_limit_inform, .element = "SLINFlag", .column = "sign_dayli_inform",
     .param = "P_SL_IN_DEBTOR_SIGN"},
    {.member = &NC::monthly_limit_alarm, .element = "MLALFlag", .column = "sign_monthly_limit",
     .param = "P_ML_AL_DEBTOR_SIGN"},
    {.member = &NC::monthly_limit_inform, .element = "MLINFlag", .column = "sign_monthly_inform",
     .param = "P_ML_IN_DEBTOR_SIGN"},
    // Read by LoadFromXml itself: whether it is read depends on the client type.
    {.member = &NC::phone, .element = "Phone", .kind = Kind::Text, .read = Read::Never, .column = "phone",
     .param = "P_ZUN_PHONE"},
    {.member = &NC::trn_count, .element = "TrnCount", .column = "trn_count"},
    // Apply-only flags that the export never sets.
    {.member = &NC::generate_login, .param = "P_GENERATE_LOGIN"},
    {.member = &NC::card_or_email, .param = "P_CARD_OR_EMAIL"},
    {.member = &NC::password_num_card, .param = "p_password_num_crd"},
};
// The procedure for a new client.
const WebProcedure kNewClientProcedure{"zun_exp_utils.clientlist_update"};
}  // namespace

FieldTable<TNewClient> TNewClient::fields() { return kNewClientFields; }
const WebProcedure& TNewClient::web_procedure() { return kNewClientProcedure; }

// read_fields skips Phone because its entry is Read::Never; the client type read just before then
// decides.
void TNewClient::LoadFromXml(const XmlElement& element) {
  read_fields(*this, fields(), element);
  // Only types 3 and 4 carry a phone. A type 1 client, for example, ends with an empty phone even
  // if its XML holds one.
  if (ClientType == 3 || ClientType == 4) {
    phone = element.read_text("Phone");
  } else {
    // This empties any phone held before the call, so no value survives from an earlier load.
    phone.clear();
  }
}

// ---- TClientForDataFile ----

namespace {
using CD = TClientForDataFile;
// The data-file client table. Its required elements are ID, Type, Name, InBL, the four SL and ML
// flags, ConsigneeID, BuyerFirmID and ClientTarif; the rest are Read::Default. Both dates use
// NotZero, so a zero contract or warrant date is left out of the call. Its columns (cln_id,
// cln_name, cln_email and so on) differ from TNewClient's even where the members match.
const Field<CD> kClientDataFields[] = {
    {.member = &CD::EmitentWebId, .param = "P_EMITENT_ID_WEB"},
    {.member = &CD::ClientPetrolId, .element = "ID", .column = "cln_id", .param = "P_ZUN_CLIENT_ID"},
    {.member = &CD::ClientType, .element = "Type", .column = "cln_type", .param = "P_ZUN_CLIENT_TYPE"},
    {.member = &CD::client_name, .element = "Name", .kind = Kind::Unicode, .column = "cln_name",
     .param = "P_ZUN_CLIENT_NAME"},
    {.member = &CD::name_for_report, .element = "RptName", .kind = Kind::Unicode, .read = Read::Default,
     .column = "name_for_report", .param = "P_NAME_FOR_REPORT"},
    {.member = &CD::e_mail, .element = "EMail", .kind = Kind::Text, .read = Read::Default, .column = "cln_email",
     .param = "P_ZUN_CLIENT_MAIL"},
    {.member = &CD::black_list_sign, .element = "InBL", .column = "cln_bl", .param = "P_ZUN_CLIENT_INBL"},
    // Neither procedure gives it; the element is written empty.
    {.member = &CD::max_card_number, .element = "MaxCrdNum", .kind = Kind::Text, .read = Read::Default},
    {.member = &CD::daily_limit_alarm, .element = "SLALFlag", .column = "sl_al_debtor_sign",
     .param = "P_SL_AL_DEBTOR_SIGN"},
    {.member = &CD::daily_limit_inform, .element = "SLINFlag", .column = "sl_in_debtor_sign",
     .param = "P_SL_IN_DEBTOR_SIGN"},
    {.member = &CD::monthly_limit_alarm, .element = "MLALFlag", .column = "ml_al_debtor_sign",
     .param = "P_ML_AL_DEBTOR_SIGN"},
    {.member = &CD::monthly_limit_inform, .element = "MLINFlag", .column = "ml_in_debtor_sign",
     .param = "P_ML_IN_DEBTOR_SIGN"},
    {.member = &CD::online_client_id, .element = "OnlClientId", .kind = Kind::Text, .read = Read::Default,
     .column = "onl_client_id", .param = "p_onl_client_id"},
    {.member = &CD::phone, .element = "Phone", .kind = Kind::Text, .read = Read::Default, .column = "phone",
     .param = "P_ZUN_CLIENT_PHONE"},
    {.member = &CD::wl_alarm, .element = "WLALFlag", .read = Read::Default, .column = "wl_al_debtor_sign",
     .param = "P_WL_AL_DEBTOR_SIGN"},
    {.member = &CD::wl_inform, .element = "WLINFlag", .read = Read::Default, .column = "wl_in_debtor_sign",
     .param = "P_WL_IN_DEBTOR_SIGN"},
    {.member = &CD::inn, .element = "INN", .kind = Kind::Unicode, .read = Read::Default, .column = "inn",
     .param = "P_INN"},
    {.member = &CD::kpp, .element = "KPP", .kind = Kind::Unicode, .read = Read::Default, .column = "kpp",
     .param = "P_KPP"},
    {.member = &CD::address, .element = "Address", .kind = Kind::Unicode, .read = Read::Default,
     .column = "address", .param = "P_ADDRESS"},
    {.member = &CD::fact_address, .element = "FactAddress", .kind = Kind::Unicode, .read = Read::Default,
     .column = "fact_address", .param = "P_FACT_ADDRESS"},
    {.member = &CD::bank_account, .element = "Account", .kind = Kind::Text, .read = Read::Default,
     .column = "account", .param = "P_ACCOUNT"},
    {.member = &CD::bank_name, .element = "BankName", .kind = Kind::Unicode, .read = Read::Default,
     .column = "bank_name", .param = "P_BANK_NAME"},
    {.member = &CD::corr_account, .element = "CorrAccount", .kind = Kind::Text, .read = Read::Default,
     .column = "corr_account", .param = "P_CORR_ACCOUNT"},
    {.member = &CD::bik, .element = "BIK", .kind = Kind::Text, .read = Read::Default, .column = "bik",
     .param = "P_BIK"},
    {.member = &CD::fax, .element = "Fax", .kind = Kind::Text, .read = Read::Default, .column = "fax",
     .param = "P_FAX"},
    {.member = &CD::consignee_id, .element = "ConsigneeID", .column = "consignee_id",
     .param = "P_CONSIGNEE_PETROL_ID"},
    {.member = &CD::buyer_firm_id, .element = "BuyerFirmID", .column = "buyer_firm_id",
     .param = "P_PAYER_FIRM_PETROL_ID"},
    {.member = &CD::contract_date, .element = "ContractDate", .kind = Kind::DateTime, .read = Read::Default,
     .column = "contract_date", .param = "P_CONTRACT_DATE", .when = When::NotZero},
    {.member = &CD::contract_num, .element = "ContractNum", .kind = Kind::Text, .read = Read::Default,
     .column = "contract_num", .param = "P_CONTRACT_NUM"},
    {.member = &CD::director_fio, .element = "DirectorFIO", .kind = Kind::Text, .read = Read::Default,
     .column = "director_fio", .param = "P_DIRECTOR_FIO"},
    {.member = &CD::director_post, .element = "DirectorPost", .kind = Kind::Text, .read = Read::Default,
     .column = "director_post", .param = "P_DIRECTOR_POST"},
    {.member = &CD::controller_fio, .element = "ControllerFIO", .kind = Kind::Text, .read = Read::Default,
     .column = "controller_fio", .param = "P_CONTROLLER_FIO"},
    {.member = &CD::warrant_number, .element = "WarrantNum", .kind = Kind::Text, .read = Read::Default,
     .column = "warrant_number", .param = "P_WARRANT_NUMBER"},
    {.member = &CD::warrant_date, .element = "WarrantDate", .kind = Kind::DateTime, .read = Read::Default,
     .column = "warrant_date", .param = "P_WARRANT_DATE", .when = When::NotZero},
    {.member = &CD::manager_email, .element = "ManagerEmail", .kind = Kind::Text, .read = Read::Default,
     .column = "manager_email", .param = "P_MANAGER_EMAIL"},
    {.member = &CD::client_tarif, .element = "ClientTarif", .column = "client_tarif", .param = "P_CLIENT_TARIF_ID"},
};

// What the loyalty side's procedure gives (mapping only).
const Field<CD> kClientDataLnrColumns[] = {
    {.member = &CD::ClientPetrolId, .column = "cln_id"},
    {.member = &CD::ClientType, .column = "cln_type"},
    {.member = &CD::client_name, .column = "cln_name"},
    {.member = &CD::name_for_report, .column = "name_for_report"},
    {.member = &CD::e_mail, .column = "cln_email"},
    {.member = &CD::black_list_sign, .column = "cln_bl"},
    {.member = &CD::daily_limit_alarm, .column = "sl_al_debtor_sign"},
    {.member = &CD::daily_limit_inform, .column = "sl_in_debtor_sign"},
    {.member = &CD::monthly_limit_alarm, .column = "ml_al_debtor_sign"},
    {.member = &CD::monthly_limit_inform, .column = "ml_in_debtor_sign"},
    {.member = &CD::phone, .column = "cln_phone"},
    {.member = &CD::address, .column = "Address"},
    {.member = &CD::fax, .column = "fax"},
};

// The procedure for a data-file client, which is called by SaveToDB.
const WebProcedure kClientDataProcedure{"zun_exp_utils.CLIENTDATA_UPDATE"};
}  // namespace

FieldTable<TClientForDataFile> TClientForDataFile::fields() { return kClientDataFields; }
// The mapping-only table for loyalty-side rows, where the phone arrives as cln_phone and the
// address as Address. It holds no elements or parameters.
FieldTable<TClientForDataFile> TClientForDataFile::lnr_columns() { return kClientDataLnrColumns; }
const WebProcedure& TClientForDataFile::web_procedure() { return kClientDataProcedure; }

// Unlike the other records here, this text builds on TClient rather than TClientData, with the web
// id placed first.
std::string TClientForDataFile::Describe() const {
  return "Client web id = " + std::to_string(ClientWebId) + ", " + TClient::Describe();
}

// The call is built here rather than through shared preparation, because it needs one output
// parameter besides the table's inputs.
void TClientForDataFile::SaveToDB(db::Session& session) {
  db::StoredProc proc(kClientDataProcedure.name);
  declare_params(proc, fields());
  // P_CLIENT_ID_WEB is not in kClientDataFields. It is declared as an output so that the web id
  // the database returns can be read after execute().
  proc.declare("P_CLIENT_ID_WEB", db::DataType::Integer, db::ParamDirection::Output);
  // The session is attached and stale values cleared before binding, so the call carries only this
  // record's values.
  proc.set_session(session);
  proc.clear_values();
  bind_fields(*this, fields(), proc);
  proc.execute();
  // The value is narrowed to 32 bits. From here on ClientWebId, and so Describe, shows the id the
  // database returned.
  ClientWebId = static_cast<std::int32_t>(proc.value("P_CLIENT_ID_WEB").as_integer());
}

// ---- THolder ----

namespace {
using H = THolder;
// A holder is named by ClientWebId; only the holder name is applied.
const Field<H> kHolderFields[] = {
    {.member = &H::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &H::ClientType, .element = "Type", .column = "client_type"},
    {.member = &H::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &H::holder_name, .element = "HolderName", .kind = Kind::Unicode, .column = "holder",
     .param = "P_ZUN_HOLDER_NAME"},
};
// The procedure for a card holder.
const WebProcedure kHolderProcedure{"zun_exp_utils.infoclientdata_holder"};
}  // namespace

FieldTable<THolder> THolder::fields() { return kHolderFields; }
const WebProcedure& THolder::web_procedure() { return kHolderProcedure; }
// The client text, then ", Holder name = " and the name.
std::string THolder::Describe() const { return TClientData::Describe() + ", Holder name = " + holder_name; }

// ---- TAdClientParams ----

namespace {
using AC = TAdClientParams;
// Ad_birth uses Kind::Date, not DateTime, and is optional; a missing birth date leaves the zero
// value, which NotZero keeps out of the call. Ad_sex is required text.
const Field<AC> kAdClientFields[] = {
    {.member = &AC::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &AC::ClientType, .element = "Type", .column = "client_type"},
    {.member = &AC::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &AC::birth_date, .element = "Ad_birth", .kind = Kind::Date, .read = Read::Default,
     .column = "birth", .param = "P_BIRTH", .when = When::NotZero},
    {.member = &AC::sex, .element = "Ad_sex", .kind = Kind::Text, .column = "sex", .param = "P_SEX"},
};
// The procedure for a client's ad parameters.
const WebProcedure kAdClientProcedure{"zun_exp_utils.set_ad_client_params"};
}  // namespace

FieldTable<TAdClientParams> TAdClientParams::fields() { return kAdClientFields; }
const WebProcedure& TAdClientParams::web_procedure() { return kAdClientProcedure; }

// ---- TAccount ----

namespace {
using A = TAccount;
// The account table carries both EmitentWebId and ClientWebId. Unlike the card and purse tables,
// it also sends operation_id, as p_operation_id. Balance and the four barriers are required
// Float15 values; time credit, overdraft, limit overdraft and VC sum are optional.
const Field<A> kAccountFields[] = {
    {.member = &A::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &A::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &A::ClientType, .element = "Type", .column = "client_type"},
    {.member = &A::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &A::service_id, .element = "ServiceID", .column = "acc_srv_id", .param = "P_ZUN_SERVICE_PETROL_ID"},
    {.member = &A::balance, .element = "Balance", .kind = Kind::Float15, .column = "acc_balance",
     .param = "P_ZUN_BALANCE"},
    {.member = &A::dl_inform_barrier, .element = "DLInformBarrier", .kind = Kind::Float15,
     .column = "dl_inform_barrier", .param = "P_ZUN_DL_INF_BARRIER"},
    {.member = &A::dl_alarm_barrier, .element = "DLAlarmBarrier", .kind = Kind::Float15,
     .column = "dl_alarm_barrier", .param = "P_ZUN_DL_ALRM_BARRIER"},
    {.member = &A::ml_inform_barrier, .element = "MLInformBarrier", .kind = Kind::Float15,
     .column = "ml_inform_barrier", .param = "P_ZUN_ML_INF_BARRIER"},
    {.member = &A::ml_alarm_barrier, .element = "MLAlarmBarrier", .kind = Kind::Float15,
     .column = "ml_alarm_barrier", .param = "P_ZUN_ML_ALRM_BARRIER"},
    {.member = &A::time_credit, .element = "TimeCredit", .kind = Kind::Float15, .read = Read::Default,
     .column = "acc_time_credit", .param = "P_ZUN_TIME_CREDIT"},
    {.member = &A::overdraft, .element = "Overdraft", .kind = Kind::Float15, .read = Read::Default,
     .column = "acc_overdraft", .param = "P_ZUN_OVERDRAFT"},
    {.member = &A::limit_overdraft, .element = "LimitOverdraft", .kind = Kind::Float15, .read = Read::Default,
     .column = "acc_limit_overdraft", .param = "P_ZUN_LIMIT_OVERDRAFT"},
    {.member = &A::vc_sum, .element = "VCSum", .kind = Kind::Float15, .read = Read::Default, .column = "acc_vc_sum",
     .param = "P_ZUN_VC_SUM"},
    {.member = &A::operation_id, .element = "Operation_Id", .column = "operation_id", .param = "p_operation_id"},
};
const WebProcedure kAccountProcedure{"zun_exp_utils.infoclientdata_account"};
}  // namespace

FieldTable<TAccount> TAccount::fields() { return kAccountFields; }
const WebProcedure& TAccount::web_procedure() { return kAccountProcedure; }
// The client text, then the service id, for example ", Service petrol id = 3".
std::string TAccount::Describe() const {
  return TClientData::Describe() + ", Service petrol id = " + std::to_string(service_id);
}

}  // namespace zun::records
