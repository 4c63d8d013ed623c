-- Transactions of the OC's fuel cards and of the loyalty cards, and the goods lines (IBS lines)
-- of both, with the export procedures that read them by package, the receiving side's apply
-- procedures as recorders, and their demo area. Transactions and goods lines are only ever
-- added or corrected, never deleted, so every entry goes out as a change.

CREATE TABLE IF NOT EXISTS zun.trn_oc (
  id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  trn_guid        text NOT NULL UNIQUE,
  client_id       integer NOT NULL,
  client_type     integer NOT NULL,
  emitent_id      integer NOT NULL,  -- of the point of sale
  filial_id       integer NOT NULL,
  pos_number      integer NOT NULL,
  terminal_number integer NOT NULL,
  card_number     text NOT NULL,
  date_of         timestamp NOT NULL,
  service_id      integer NOT NULL,
  currency_id     integer NOT NULL,
  amount          numeric(18, 3) NOT NULL,
  cost_on_pos     numeric(18, 2) NOT NULL,
  cost_client     numeric(18, 2) NOT NULL,
  price_on_pos    numeric(18, 4) NOT NULL,
  price_client    numeric(18, 4) NOT NULL,
  delta_price     numeric(18, 4) NULL,
  delta_cost      numeric(18, 2) NULL,
  pos_delta_price numeric(18, 4) NULL,
  pos_delta_cost  numeric(18, 2) NULL,
  schema_number   integer NULL,  -- -1: the OC applied no schema
  trn_type        integer NOT NULL,
  acc_comment     text NULL,
  odometer        numeric(12, 1) NULL,
  rfid_number     numeric(20, 0) NULL,
  card_holder     text NULL,
  vc_id           text NULL,     -- the virtual coupon paid with, if any
  changed_at      timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.trn_lnr (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  trn_guid         text NOT NULL UNIQUE,
  client_id        integer NOT NULL,
  client_type      integer NOT NULL,
  emitent_id       integer NOT NULL,
  filial_id        integer NOT NULL,
  pos_number       integer NOT NULL,
  terminal_number  integer NOT NULL,
  card_number      text NOT NULL,
  date_of          timestamp NOT NULL,
  service_id       integer NOT NULL,
  currency_id      integer NOT NULL,
  amount           numeric(18, 3) NOT NULL,
  cost_on_pos      numeric(18, 2) NOT NULL,
  cost_client      numeric(18, 2) NOT NULL,
  price_on_pos     numeric(18, 4) NOT NULL,
  price_client     numeric(18, 4) NOT NULL,
  delta_price      numeric(18, 4) NULL,
  delta_cost       numeric(18, 2) NULL,
  pos_delta_price  numeric(18, 4) NULL,
  pos_delta_cost   numeric(18, 2) NULL,
  trn_type         integer NOT NULL,
  discount_percent numeric(9, 4) NULL,
  discount_type    integer NULL,   -- -1: no discount applied
  trn_bonus        numeric(18, 2) NULL,
  current_bonus    numeric(18, 2) NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

-- Goods lines. A line whose GUID is 'to_remove' tells the web side to drop the goods lines of
-- its parent transaction.
CREATE TABLE IF NOT EXISTS zun.ibs_trn_oc (
  id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  line_guid   text NOT NULL,
  parent_guid text NOT NULL,
  goods_code  text NOT NULL,
  goods_name  text NULL,
  amount      numeric(18, 3) NOT NULL,
  price       numeric(18, 4) NOT NULL,
  changed_at  timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (line_guid, parent_guid)
);

CREATE TABLE IF NOT EXISTS zun.ibs_trn_lnr (
  id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  line_guid   text NOT NULL,
  parent_guid text NOT NULL,
  goods_code  text NOT NULL,
  goods_name  text NULL,
  amount      numeric(18, 3) NOT NULL,
  price       numeric(18, 4) NOT NULL,
  changed_at  timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (line_guid, parent_guid)
);

DO $$ BEGIN
  PERFORM zun.register_tracked_table('TRN_OC_LIST', 'trn_oc');
  PERFORM zun.register_tracked_table('TRN_LNR_LIST', 'trn_lnr');
  PERFORM zun.register_tracked_table('IBS_TRN_OC_LIST', 'ibs_trn_oc');
  PERFORM zun.register_tracked_table('IBS_TRN_LNR_LIST', 'ibs_trn_lnr');
END $$;

-- Plain SQL functions, so that the planner inlines them and a large package streams.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_trn_oc_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, trn_guid text, trn_emt_pos integer,
               trn_fil_pos integer, trn_pos_num integer, trn_term_num integer, trn_card_num text,
               trn_dateof timestamp, trn_srv_id integer, trn_curr_id integer, trn_amount numeric,
               trn_cost_on_pos numeric, trn_cost_client numeric, trn_price_on_pos numeric,
               trn_price_client numeric, trn_delta_price numeric, trn_delta_cost numeric,
               pos_delta_price numeric, pos_delta_cost numeric, trn_schema_num integer,
               trn_type integer, acc_comment text, odometr numeric, rfid_num numeric,
               card_holder text, vc_id text)
LANGUAGE sql STABLE AS $$
  SELECT t.client_id, t.client_type, t.trn_guid, t.emitent_id, t.filial_id, t.pos_number,
         t.terminal_number, t.card_number, t.date_of, t.service_id, t.currency_id, t.amount,
         t.cost_on_pos, t.cost_client, t.price_on_pos, t.price_client, t.delta_price, t.delta_cost,
         t.pos_delta_price, t.pos_delta_cost, t.schema_number, t.trn_type, t.acc_comment,
         t.odometer, t.rfid_number, t.card_holder, t.vc_id
  FROM zun.package_entries pe
  JOIN zun.trn_oc t ON t.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'TRN_OC_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_trn_lnr_list(p_package_id text)
RETURNS TABLE (client_id integer, client_type integer, trn_guid text, trn_emt_pos integer,
               trn_fil_pos integer, trn_pos_num integer, trn_term_num integer, trn_card_num text,
               trn_dateof timestamp, trn_srv_id integer, trn_curr_id integer, trn_amount numeric,
               trn_cost_on_pos numeric, trn_cost_client numeric, trn_price_on_pos numeric,
               trn_price_client numeric, trn_delta_price numeric, trn_delta_cost numeric,
               pos_delta_price numeric, pos_delta_cost numeric, trn_type integer,
               discount_percent numeric, discount_type integer, trn_bonus numeric,
               current_bonus numeric)
LANGUAGE sql STABLE AS $$
  SELECT t.client_id, t.client_type, t.trn_guid, t.emitent_id, t.filial_id, t.pos_number,
         t.terminal_number, t.card_number, t.date_of, t.service_id, t.currency_id, t.amount,
         t.cost_on_pos, t.cost_client, t.price_on_pos, t.price_client, t.delta_price, t.delta_cost,
         t.pos_delta_price, t.pos_delta_cost, t.trn_type, t.discount_percent, t.discount_type,
         t.trn_bonus, t.current_bonus
  FROM zun.package_entries pe
  JOIN zun.trn_lnr t ON t.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'TRN_LNR_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_ibs_oc_trns(p_package_id text)
RETURNS TABLE (trn_guid text, guid_139 text, gdscode text, gdsname text, amount numeric, price numeric)
LANGUAGE sql STABLE AS $$
  SELECT i.line_guid, i.parent_guid, i.goods_code, i.goods_name, i.amount, i.price
  FROM zun.package_entries pe
  JOIN zun.ibs_trn_oc i ON i.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'IBS_TRN_OC_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_ibs_lnr_trns(p_package_id text)
RETURNS TABLE (trn_guid text, guid_139 text, gdscode text, gdsname text, amount numeric, price numeric)
LANGUAGE sql STABLE AS $$
  SELECT i.line_guid, i.parent_guid, i.goods_code, i.goods_name, i.amount, i.price
  FROM zun.package_entries pe
  JOIN zun.ibs_trn_lnr i ON i.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'IBS_TRN_LNR_LIST'
  ORDER BY pe.row_id;
$$;

-- The receiving side: one procedure for both kinds of transaction (each kind leaves the other
-- kind's parameters NULL), and the goods lines.
DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('infoclientdata_trn', ARRAY[
    'p_emitent_web_id integer', 'p_zun_emitent_id_owner integer', 'p_zun_filial_num_owner integer',
    'p_client_web_id integer', 'p_zun_trn_guid text', 'p_emitent_petrol_id integer',
    'p_filial_petrol_id integer', 'p_zun_pos_id integer', 'p_zun_terminal_id integer',
    'p_zun_card_number text', 'p_zun_date_of timestamp', 'p_zun_service_id integer',
    'p_zun_currency_id integer', 'p_zun_amount double precision',
    'p_zun_cost_on_pos double precision', 'p_zun_cost_client double precision',
    'p_zun_price_on_pos double precision', 'p_zun_price_client double precision',
    'p_zun_delta_price double precision', 'p_zun_delta_cost double precision',
    'p_zun_pos_delta_price double precision', 'p_zun_pos_delta_cost double precision',
    'p_zun_schema_number integer', 'p_zun_trn_number integer', 'p_zun_acc_trn_comment text',
    'p_odometr double precision', 'p_rfid_num double precision', 'p_card_holder text',
    'p_vc_id text', 'p_zun_discount_value double precision', 'p_zun_discount_type integer',
    'p_zun_trn_bonus double precision', 'p_zun_current_bonus double precision']);

  PERFORM zun_exp_utils.define_recorder('add_ibs', ARRAY[
    'p_ibs_quid text', 'p_guid_139 text', 'p_gdscode text', 'p_gdsname text',
    'p_amount double precision', 'p_price double precision']);

  PERFORM zun_exp_utils.define_recorder('ibs_clear', ARRAY['p_trn_quid text']);
END $$;

-- A GUID in registry form, the same for the same (kind, n) on every run.
CREATE OR REPLACE FUNCTION zun_demo.guid_of(kind text, n bigint)
RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT '{' || upper(md5(kind || ':' || n)::uuid::text) || '}';
$$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('transactions', 45)
ON CONFLICT (area) DO NOTHING;

-- 1000 * scale OC transactions (scale 1000 gives the benchmark's million), 100 * scale loyalty
-- transactions, and goods lines for some of them (a few 'to_remove' lines among them). Every
-- nullable column is NULL in some rows, the -1 sentinels appear, and texts carry Cyrillic,
-- accented Latin letters and XML special characters. RFID numbers have 12 digits but at most 9
-- significant ones, so that their float-9 form in the document is exact.
CREATE OR REPLACE FUNCTION zun_demo.generate_transactions(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_emitent integer;
  v_filial  integer;
BEGIN
  SELECT id_emitent, id_filial INTO v_emitent, v_filial FROM zun.v_zun_emitent_params LIMIT 1;
  v_emitent := coalesce(v_emitent, 12);
  v_filial := coalesce(v_filial, 3);

  INSERT INTO zun.trn_oc (trn_guid, client_id, client_type, emitent_id, filial_id, pos_number,
                          terminal_number, card_number, date_of, service_id, currency_id, amount,
                          cost_on_pos, cost_client, price_on_pos, price_client, delta_price,
                          delta_cost, pos_delta_price, pos_delta_cost, schema_number, trn_type,
                          acc_comment, odometer, rfid_number, card_holder, vc_id)
  SELECT zun_demo.guid_of('trn_oc', n), 1000 + n % 5000, 1 + n % 2, v_emitent, v_filial, 1 + n % 50,
         1 + n % 2, '7800' || lpad((n % 100000)::text, 8, '0'),
         timestamp '2026-01-01 00:00' + n * interval '29 seconds', 1 + n % 4, 643,
         q.amount, round(q.amount * q.price_pos, 2), round(q.amount * (q.price_pos - 0.5), 2),
         q.price_pos, q.price_pos - 0.5,
         CASE WHEN n % 9 = 0 THEN NULL ELSE 0.5 END,
         CASE WHEN n % 9 = 0 THEN NULL ELSE round(q.amount * 0.5, 2) END,
         CASE WHEN n % 11 = 0 THEN NULL ELSE 0.25 END,
         CASE WHEN n % 11 = 0 THEN NULL ELSE round(q.amount * 0.25, 2) END,
         CASE n % 10 WHEN 0 THEN NULL WHEN 1 THEN -1 ELSE 1 + n % 3 END,
         1 + n % 3,
         CASE WHEN n % 5 = 0 THEN NULL
              WHEN n % 97 = 0 THEN 'Café & Co «Ősz»'
              ELSE 'Заправка по карте №' || n END,
         CASE WHEN n % 3 = 0 THEN NULL ELSE 100000 + round(n * 1.7, 1) END,
         CASE WHEN n % 4 = 0 THEN NULL ELSE 100000000000 + n * 1000 END,
         CASE n % 3 WHEN 0 THEN NULL WHEN 1 THEN 'Иванов Иван Иванович' ELSE 'Petrov & Sons <LLC>' END,
         CASE WHEN n % 6 = 0 THEN zun_demo.guid_of('vc', n) ELSE NULL END
  FROM generate_series(1, 1000 * scale) AS n,
       LATERAL (SELECT round(5 + (n % 6000) / 100.0, 3) AS amount,
                       round(47.2445 + (n % 13) * 0.5, 4) AS price_pos) AS q
  ON CONFLICT (trn_guid) DO NOTHING;

  INSERT INTO zun.trn_lnr (trn_guid, client_id, client_type, emitent_id, filial_id, pos_number,
                           terminal_number, card_number, date_of, service_id, currency_id, amount,
                           cost_on_pos, cost_client, price_on_pos, price_client, delta_price,
                           delta_cost, pos_delta_price, pos_delta_cost, trn_type, discount_percent,
                           discount_type, trn_bonus, current_bonus)
  SELECT zun_demo.guid_of('trn_lnr', n), 2000 + n % 700, 2, v_emitent, v_filial, 1 + n % 50, 1,
         '9900' || lpad(n::text, 8, '0'), timestamp '2026-02-01 07:00' + n * interval '301 seconds',
         1 + n % 4, 643, q.amount, round(q.amount * 51.3, 2), round(q.amount * 50.8, 2), 51.3, 50.8,
         0.5, round(q.amount * 0.5, 2),
         CASE WHEN n % 7 = 0 THEN NULL ELSE 0 END, CASE WHEN n % 7 = 0 THEN NULL ELSE 0 END,
         1 + n % 2,
         CASE WHEN n % 8 = 0 THEN NULL ELSE 1.5 END,
         CASE n % 4 WHEN 0 THEN NULL WHEN 1 THEN -1 ELSE n % 2 END,
         CASE WHEN n % 5 = 0 THEN NULL ELSE round(q.amount * 0.1, 2) END,
         CASE WHEN n % 6 = 0 THEN NULL ELSE 100 + n % 900 + 0.25 END
  FROM generate_series(1, 100 * scale) AS n,
       LATERAL (SELECT round(10 + (n % 400) / 10.0, 3) AS amount) AS q
  ON CONFLICT (trn_guid) DO NOTHING;

  INSERT INTO zun.ibs_trn_oc (line_guid, parent_guid, goods_code, goods_name, amount, price)
  SELECT CASE WHEN n % 200 = 1 THEN 'to_remove' ELSE zun_demo.guid_of('ibs_oc', n) END,
         zun_demo.guid_of('trn_oc', 5 * n), 'G' || lpad((n % 40)::text, 5, '0'),
         (ARRAY['Кофе латте 0,3', 'Шоколад «Алёнка»', 'Crème brûlée', 'Масло 5W-40 & фильтр', NULL])[1 + n % 5],
         1 + n % 3, round(89.9 + (n % 40) * 10, 2)
  FROM generate_series(1, 200 * scale) AS n
  ON CONFLICT (line_guid, parent_guid) DO NOTHING;

  INSERT INTO zun.ibs_trn_lnr (line_guid, parent_guid, goods_code, goods_name, amount, price)
  SELECT CASE WHEN n % 20 = 1 THEN 'to_remove' ELSE zun_demo.guid_of('ibs_lnr', n) END,
         zun_demo.guid_of('trn_lnr', 5 * n), 'L' || lpad((n % 15)::text, 5, '0'),
         (ARRAY['Омывающая жидкость', 'Hot-dog "XL"', 'Вода 0,5'])[1 + n % 3],
         0.5 + n % 2, round(45 + n % 15, 2)
  FROM generate_series(1, 20 * scale) AS n
  ON CONFLICT (line_guid, parent_guid) DO NOTHING;
END;
$$;
