-- The web side's apply procedures of the client and card records, as recorders.

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('clientlist_update', ARRAY[
    'p_emitent_id_web integer', 'p_zun_id integer', 'p_zun_type integer', 'p_zun_name text',
    'p_name_for_report text', 'p_zun_email text', 'p_zun_inbl integer', 'p_graph_num_card text',
    'p_sl_al_debtor_sign integer', 'p_sl_in_debtor_sign integer', 'p_ml_al_debtor_sign integer',
    'p_ml_in_debtor_sign integer', 'p_zun_phone text', 'p_generate_login integer',
    'p_card_or_email integer', 'p_password_num_crd integer']);

  -- Hands back the client's web identifier (here: the call number).
  PERFORM zun_exp_utils.define_recorder('clientdata_update', ARRAY[
    'p_emitent_id_web integer', 'p_zun_client_id integer', 'p_zun_client_type integer',
    'p_zun_client_name text', 'p_name_for_report text', 'p_zun_client_mail text',
    'p_zun_client_inbl integer', 'p_sl_al_debtor_sign integer', 'p_sl_in_debtor_sign integer',
    'p_ml_al_debtor_sign integer', 'p_ml_in_debtor_sign integer', 'p_onl_client_id text',
    'p_zun_client_phone text', 'p_wl_al_debtor_sign integer', 'p_wl_in_debtor_sign integer',
    'p_inn text', 'p_kpp text', 'p_address text', 'p_fact_address text', 'p_account text',
    'p_bank_name text', 'p_corr_account text', 'p_bik text', 'p_fax text',
    'p_consignee_petrol_id integer', 'p_payer_firm_petrol_id integer',
    'p_contract_date timestamp', 'p_contract_num text', 'p_director_fio text',
    'p_director_post text', 'p_controller_fio text', 'p_warrant_number text',
    'p_warrant_date timestamp', 'p_manager_email text', 'p_client_tarif_id integer'],
    'void', 'p_client_id_web');

  PERFORM zun_exp_utils.define_recorder('infoclientdata_holder', ARRAY[
    'p_client_web_id integer', 'p_zun_holder_name text']);

  PERFORM zun_exp_utils.define_recorder('set_ad_client_params', ARRAY[
    'p_client_web_id integer', 'p_birth date', 'p_sex text']);

  PERFORM zun_exp_utils.define_recorder('infoclientdata_account', ARRAY[
    'p_emitent_web_id integer', 'p_client_web_id integer', 'p_zun_service_petrol_id integer',
    'p_zun_balance double precision', 'p_zun_dl_inf_barrier double precision',
    'p_zun_dl_alrm_barrier double precision', 'p_zun_ml_inf_barrier double precision',
    'p_zun_ml_alrm_barrier double precision', 'p_zun_time_credit double precision',
    'p_zun_overdraft double precision', 'p_zun_limit_overdraft double precision',
    'p_zun_vc_sum double precision', 'p_operation_id integer']);

  -- One procedure for both kinds of card: each leaves the other's parameters NULL.
  PERFORM zun_exp_utils.define_recorder('upd_card', ARRAY[
    'p_client_web_id integer', 'p_zun_card_num text', 'p_zun_card_state integer',
    'p_zun_card_holder text', 'p_zun_bonus_exists integer', 'p_zun_bonus_size double precision',
    'p_zun_bonus_quota double precision', 'p_max_consumption double precision',
    'p_petroltank double precision', 'p_is_vc_card integer', 'p_zun_lnr_types_id integer',
    'p_zun_current_bonus double precision', 'p_zun_max_bonus double precision',
    'p_zun_old_bonus double precision', 'p_zun_discont_percent double precision',
    'p_zun_expiry_date timestamp', 'p_ad_bonus double precision',
    'p_ad_begin_of_period timestamp']);

  PERFORM zun_exp_utils.define_recorder('del_card', ARRAY['p_card_number text']);

  PERFORM zun_exp_utils.define_recorder('upd_purse', ARRAY[
    'p_emitent_web_id integer', 'p_zun_card_num text', 'p_zun_service_petrol_id integer',
    'p_zun_balance double precision', 'p_zun_balance_quota double precision',
    'p_zun_quota double precision', 'p_zun_quota_type integer', 'p_zun_quota_kind integer',
    'p_zun_schema_number integer']);

  PERFORM zun_exp_utils.define_recorder('del_purse', ARRAY[
    'p_card_number text', 'p_service_petrol_id integer', 'p_emitent_web_id integer']);

  PERFORM zun_exp_utils.define_recorder('infoclientdata_mifare', ARRAY[
    'p_zun_card_num text', 'p_mifare_card_num text', 'p_mifare_serial_num text',
    'p_mifare_days text', 'p_mifare_time_from integer', 'p_mifare_time_to integer',
    'p_petroltank integer', 'p_vehicle_name text', 'p_vehicle_number text']);

  PERFORM zun_exp_utils.define_recorder('infoclientdata_client_mifare', ARRAY[
    'p_client_web_id integer', 'p_mifare_card_num text', 'p_mifare_serial_num text',
    'p_mifare_days text', 'p_mifare_time_from integer', 'p_mifare_time_to integer',
    'p_petroltank integer', 'p_vehicle_name text', 'p_vehicle_number text']);
END $$;
