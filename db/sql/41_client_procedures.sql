-- Export procedures of the client records: new clients (by client-type mode), full client data
-- and card holders (by package, fuel-card and loyalty clients apart), the AD data of private
-- persons and client accounts (by package).

-- New clients of the fuel-card (p_lnr false) or loyalty (true) side within the client-type
-- mode, with the largest number among their cards.
CREATE OR REPLACE FUNCTION zun.new_clients(p_lnr boolean, p_mode integer)
RETURNS TABLE (client_id integer, client_type integer, client_name text, name_for_report text,
               e_mail text, in_black_list integer, max_gr_card_num text, sign_dayli_limit integer,
               sign_dayli_inform integer, sign_monthly_limit integer, sign_monthly_inform integer,
               phone text, trn_count integer)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.name, c.name_for_report, c.e_mail, c.in_black_list,
         CASE WHEN p_lnr
              THEN (SELECT max(k.graph_num) FROM zun.cards_lnr k WHERE k.client_id = c.id AND NOT k.is_deleted)
              ELSE (SELECT max(k.graph_num) FROM zun.cards_oc k WHERE k.client_id = c.id AND NOT k.is_deleted)
         END,
         c.sl_al_debtor_sign, c.sl_in_debtor_sign, c.ml_al_debtor_sign, c.ml_in_debtor_sign,
         c.phone, c.trn_count
  FROM zun.clients c
  WHERE NOT c.web_registered AND zun.client_is_lnr(c.client_type) = p_lnr
    AND zun.client_type_in_mode(c.client_type, p_mode)
  ORDER BY c.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_new_client_list_oc(p_client_type integer)
RETURNS TABLE (client_id integer, client_type integer, client_name text, name_for_report text,
               e_mail text, in_black_list integer, max_gr_card_num text, sign_dayli_limit integer,
               sign_dayli_inform integer, sign_monthly_limit integer, sign_monthly_inform integer,
               phone text, trn_count integer)
LANGUAGE sql STABLE AS $$
  SELECT * FROM zun.new_clients(false, p_client_type);
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_new_client_list_lnr(p_client_type integer)
RETURNS TABLE (client_id integer, client_type integer, client_name text, name_for_report text,
               e_mail text, in_black_list integer, max_gr_card_num text, sign_dayli_limit integer,
               sign_dayli_inform integer, sign_monthly_limit integer, sign_monthly_inform integer,
               phone text, trn_count integer)
LANGUAGE sql STABLE AS $$
  SELECT * FROM zun.new_clients(true, p_client_type);
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_client_list_export_oc(p_package_id text)
RETURNS TABLE (cln_id integer, cln_type integer, cln_name text, name_for_report text,
               cln_email text, cln_bl integer, sl_al_debtor_sign integer, sl_in_debtor_sign integer,
               ml_al_debtor_sign integer, ml_in_debtor_sign integer, onl_client_id text, phone text,
               wl_al_debtor_sign integer, wl_in_debtor_sign integer, inn text, kpp text,
               address text, fact_address text, account text, bank_name text, corr_account text,
               bik text, fax text, consignee_id integer, buyer_firm_id integer,
               contract_date timestamp, contract_num text, director_fio text, director_post text,
               controller_fio text, warrant_number text, warrant_date timestamp,
               manager_email text, client_tarif integer)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.name, c.name_for_report, c.e_mail, c.in_black_list,
         c.sl_al_debtor_sign, c.sl_in_debtor_sign, c.ml_al_debtor_sign, c.ml_in_debtor_sign,
         c.onl_client_id, c.phone, c.wl_al_debtor_sign, c.wl_in_debtor_sign, c.inn, c.kpp,
         c.address, c.fact_address, c.account, c.bank_name, c.corr_account, c.bik, c.fax,
         c.consignee_id, c.buyer_firm_id, c.contract_date, c.contract_num, c.director_fio,
         c.director_post, c.controller_fio, c.warrant_number, c.warrant_date, c.manager_email,
         c.client_tarif
  FROM zun.package_entries pe
  JOIN zun.clients c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CLIENT_EXPORT_OC_LIST'
    AND NOT zun.client_is_lnr(c.client_type)
  ORDER BY c.id;
$$;

-- The loyalty side keeps fewer requisites; its legal address column is spelled "Address".
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_client_list_export_lnr(p_package_id text)
RETURNS TABLE (cln_id integer, cln_type integer, cln_name text, name_for_report text,
               cln_email text, cln_bl integer, sl_al_debtor_sign integer, sl_in_debtor_sign integer,
               ml_al_debtor_sign integer, ml_in_debtor_sign integer, cln_phone text,
               "Address" text, fax text)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.name, c.name_for_report, c.e_mail, c.in_black_list,
         c.sl_al_debtor_sign, c.sl_in_debtor_sign, c.ml_al_debtor_sign, c.ml_in_debtor_sign,
         c.phone, c.address, c.fax
  FROM zun.package_entries pe
  JOIN zun.clients c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CLIENT_EXPORT_LNR_LIST'
    AND zun.client_is_lnr(c.client_type)
  ORDER BY c.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_holder_oc_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, holder text)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.holder
  FROM zun.package_entries pe
  JOIN zun.clients c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'HOLDER_OC_LIST'
    AND NOT zun.client_is_lnr(c.client_type) AND c.holder IS NOT NULL
  ORDER BY c.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_holder_lnr_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, holder text)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.holder
  FROM zun.package_entries pe
  JOIN zun.clients c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'HOLDER_LNR_LIST'
    AND zun.client_is_lnr(c.client_type) AND c.holder IS NOT NULL
  ORDER BY c.id;
$$;

-- Birth date and sex of every private person that has either.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_ad_client_params()
RETURNS TABLE (client_id integer, client_type integer, birth date, sex text)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, c.birth, c.sex
  FROM zun.clients c
  WHERE zun.client_type_in_mode(c.client_type, 2) AND (c.birth IS NOT NULL OR c.sex IS NOT NULL)
  ORDER BY c.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_account_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, acc_srv_id integer, acc_balance numeric,
               dl_inform_barrier numeric, dl_alarm_barrier numeric, ml_inform_barrier numeric,
               ml_alarm_barrier numeric, acc_time_credit numeric, acc_overdraft numeric,
               acc_limit_overdraft numeric, acc_vc_sum numeric, operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT a.client_id, c.client_type, a.service_id, a.balance, a.dl_inform_barrier,
         a.dl_alarm_barrier, a.ml_inform_barrier, a.ml_alarm_barrier, a.time_credit, a.overdraft,
         a.limit_overdraft, a.vc_sum, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.accounts a ON a.id = pe.row_id
  JOIN zun.clients c ON c.id = a.client_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ACCOUNT_LIST'
  ORDER BY a.id;
$$;
