-- The web side's apply procedures of the reference-data records, as recorders.

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('infoclientdata_emitent', ARRAY[
    'p_zun_emitent_id_owner integer', 'p_zun_filial_owner integer', 'p_zun_emitent_id integer',
    'p_zun_filial_num integer', 'p_zun_name text', 'p_zun_isactive integer',
    'p_zun_emt_firm_petrol_id integer']);

  PERFORM zun_exp_utils.define_recorder('infoclientdata_service', ARRAY[
    'p_emitent_id_web integer', 'p_zun_id integer', 'p_zun_name text', 'p_zun_unit text',
    'p_zun_active integer', 'p_zun_is_currency integer']);

  PERFORM zun_exp_utils.define_recorder('infoclientdata_pos', ARRAY[
    'p_emitent_web_id_owner integer', 'p_zun_emitent_id_owner integer',
    'p_zun_filial_num_owner integer', 'p_emitent_petrol_id integer', 'p_filial_petrol_id integer',
    'p_zun_pos_number integer', 'p_zun_name text', 'p_zun_address text', 'p_operation_id integer'],
    'integer');

  -- The price is a currency value: numeric keeps its four decimals exactly.
  PERFORM zun_exp_utils.define_recorder('infoclientdata_pos_prices', ARRAY[
    'p_emitent_web_id integer', 'p_zun_emitent_id integer', 'p_zun_filial_num integer',
    'p_zun_pos_id integer', 'p_zun_trm_num integer', 'p_zun_service_id integer',
    'p_zun_price numeric', 'p_zun_price_start_date text', 'p_zun_status integer']);

  PERFORM zun_exp_utils.define_recorder('set_ad_params', ARRAY[
    'p_emitent_id_web integer', 'p_has_active_discount integer', 'p_ad_calc_month_count integer']);

  PERFORM zun_exp_utils.define_recorder('set_rfid_params', ARRAY[
    'p_emitent_id_web integer', 'p_has_rfid integer']);

  -- The emitent may come as a text identifier or as a number: text takes both.
  PERFORM zun_exp_utils.define_recorder('ins_emitent_settigs', ARRAY[
    'p_emitent_web_id text', 'p_param_code text', 'p_param_value text']);
END $$;
