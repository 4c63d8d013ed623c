-- Export procedures of the card records: fuel cards, loyalty cards and purses (by package, with
-- operation 2 for a deleted row) and Mifare tags bound to cards (by client-type mode) or to
-- clients (all of them; the export asks only in the modes that include firms).

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_card_oc_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, crd_graphnum text, crd_state integer,
               crd_holder text, prs_bns_exist integer, prs_bonus_size numeric,
               prs_bonus_quota numeric, max_consumption double precision,
               petroltank double precision, is_vc_card integer, operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT k.client_id, c.client_type, k.graph_num, k.state, k.holder, k.bonus_exists,
         k.bonus_size, k.bonus_quota, k.max_consumption, k.petroltank, k.is_vc_card,
         pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.cards_oc k ON k.id = pe.row_id
  JOIN zun.clients c ON c.id = k.client_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CARD_OC_LIST'
  ORDER BY k.id;
$$;

-- Column names as the loyalty side spells them.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_card_lnr_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, "CRD_GRAPHNUM" text, "CRD_STATE" integer,
               "CRD_HOLDER" text, "LNR_TYPE" integer, "CURRENT_BONUS" numeric,
               "MAX_BONUS" numeric, "OLD_BONUS" numeric, "DISCONT_PERCENT" double precision,
               "EXPIRY_DATE" timestamp, "Ad_bonus" numeric, "Ad_begin_of_period" timestamp,
               "Operation_Id" integer)
LANGUAGE sql STABLE AS $$
  SELECT k.client_id, c.client_type, k.graph_num, k.state, k.holder, k.lnr_type,
         k.current_bonus, k.max_bonus, k.old_bonus, k.discont_percent, k.expiry_date,
         k.ad_bonus, k.ad_begin_of_period, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.cards_lnr k ON k.id = pe.row_id
  JOIN zun.clients c ON c.id = k.client_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CARD_LNR_LIST'
  ORDER BY k.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_purse_oc_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, gr_nomer text, prs_srv_id integer,
               prs_balance numeric, prs_balance_quota numeric, prs_quota numeric,
               prs_quota_type integer, prs_quota_kind integer, prs_schema_num integer,
               operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT k.client_id, c.client_type, k.graph_num, p.service_id, p.balance, p.balance_quota,
         p.quota, p.quota_type, p.quota_kind, p.schema_num, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.purses p ON p.id = pe.row_id
  JOIN zun.cards_oc k ON k.id = p.card_id
  JOIN zun.clients c ON c.id = k.client_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'PURSE_LIST'
  ORDER BY p.id;
$$;

-- Tags on the live fuel cards of the clients within the client-type mode.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_mifare_card_list(p_client_type integer)
RETURNS TABLE (client_id integer, client_type integer, card_petrol_num text, mifare_num text,
               mifare_serial_num text, days text, time_from integer, time_to integer,
               petroltank integer, vehicle_name text, vehicle_number text)
LANGUAGE sql STABLE AS $$
  SELECT c.id, c.client_type, k.graph_num, m.mifare_num, m.serial_num, m.days, m.time_from,
         m.time_to, m.petroltank, m.vehicle_name, m.vehicle_number
  FROM zun.mifare_tags m
  JOIN zun.cards_oc k ON k.id = m.card_id
  JOIN zun.clients c ON c.id = k.client_id
  WHERE NOT k.is_deleted AND zun.client_type_in_mode(c.client_type, p_client_type)
  ORDER BY m.id;
$$;

-- Tags bound to a client rather than to one of its cards.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_mifare_client_list()
RETURNS TABLE (client_id integer, mifare_num text, mifare_serial_num text, days text,
               time_from integer, time_to integer, petroltank integer, vehicle_name text,
               vehicle_number text)
LANGUAGE sql STABLE AS $$
  SELECT m.client_id, m.mifare_num, m.serial_num, m.days, m.time_from, m.time_to,
         m.petroltank, m.vehicle_name, m.vehicle_number
  FROM zun.mifare_tags m
  WHERE m.card_id IS NULL
  ORDER BY m.id;
$$;
