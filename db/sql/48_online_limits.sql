-- The online service: limits of online clients per service, online cards with their allowed
-- days and hours and their limits, and the balances of online customers. Limits are kept as the
-- OC keeps them, a kind (0 or 1) and a period type (0, 1 or 2); the export turns the pair into
-- the code the web side knows. Cards and card limits can be deleted (operation 2); client limits
-- and balances are only changed. With the export procedures, the receiving side's recorders and
-- the demo area.

CREATE TABLE IF NOT EXISTS zun.onl_client_limits (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customers_id  text NOT NULL,
  kind_limit    integer NOT NULL,
  limit_type    integer NOT NULL,
  services_id   integer NOT NULL,
  daily_limit   numeric(18, 2) NULL,
  weekly_limit  numeric(18, 2) NULL,
  monthly_limit numeric(18, 2) NULL,
  active        integer NOT NULL DEFAULT 1,
  receive_vc    integer NOT NULL DEFAULT 0,
  changed_at    timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (customers_id, kind_limit, limit_type, services_id)
);

CREATE TABLE IF NOT EXISTS zun.onl_cards (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  onl_client       text NOT NULL,
  cardnum          text NOT NULL UNIQUE,
  schedule         text NOT NULL DEFAULT '1111111',  -- allowed days, Monday first
  time_from        integer NOT NULL DEFAULT 0,       -- minutes of the day
  time_to          integer NOT NULL DEFAULT 1440,
  online_cardtype  integer NOT NULL DEFAULT 1,
  platenum         text NULL,
  last_transaction timestamp NULL,
  is_deleted       boolean NOT NULL DEFAULT false,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.onl_card_limits (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  card_num      text NOT NULL,
  kind_limit    integer NOT NULL,
  limit_type    integer NOT NULL,
  services_id   integer NOT NULL,
  daily_limit   numeric(18, 2) NULL,
  weekly_limit  numeric(18, 2) NULL,
  monthly_limit numeric(18, 2) NULL,
  active        integer NOT NULL DEFAULT 1,
  ind_limit     integer NOT NULL DEFAULT 0,
  is_deleted    boolean NOT NULL DEFAULT false,
  changed_at    timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (card_num, kind_limit, limit_type, services_id)
);

CREATE TABLE IF NOT EXISTS zun.onl_customer_balances (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customers_id     text NOT NULL UNIQUE,
  balance          numeric(18, 2) NULL,
  last_transaction timestamp NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

DO $$ BEGIN
  PERFORM zun.register_tracked_table('ONL_LIMITS_LIST', 'onl_client_limits');
  PERFORM zun.register_tracked_table('ONL_CARD_LIST', 'onl_cards', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('ONL_CARD_LIMIT_LIST', 'onl_card_limits', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('ONL_CUSTOMER_BALANCE_LIST', 'onl_customer_balances');
END $$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_onl_limits(p_package_id text)
RETURNS TABLE (customers_id text, kind_limit integer, limit_type integer, services_id integer,
               daily_limit numeric, weekly_limit numeric, monthly_limit numeric, active integer,
               receive_vc integer)
LANGUAGE sql STABLE AS $$
  SELECT l.customers_id, l.kind_limit, l.limit_type, l.services_id, l.daily_limit, l.weekly_limit,
         l.monthly_limit, l.active, l.receive_vc
  FROM zun.package_entries pe
  JOIN zun.onl_client_limits l ON l.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ONL_LIMITS_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_onl_cards(p_package_id text)
RETURNS TABLE (onl_client text, cardnum text, schedule text, time_from integer, time_to integer,
               online_cardtype integer, platenum text, last_transaction timestamp,
               operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT c.onl_client, c.cardnum, c.schedule, c.time_from, c.time_to, c.online_cardtype,
         c.platenum, c.last_transaction, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.onl_cards c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ONL_CARD_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_onl_cards_limits(p_package_id text)
RETURNS TABLE (card_num text, kind_limit integer, limit_type integer, services_id integer,
               daily_limit numeric, weekly_limit numeric, monthly_limit numeric, active integer,
               ind_limit integer, operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT l.card_num, l.kind_limit, l.limit_type, l.services_id, l.daily_limit, l.weekly_limit,
         l.monthly_limit, l.active, l.ind_limit, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.onl_card_limits l ON l.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ONL_CARD_LIMIT_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_onl_customer_balance(p_package_id text)
RETURNS TABLE (customers_id text, balance numeric, last_transaction timestamp)
LANGUAGE sql STABLE AS $$
  SELECT b.customers_id, b.balance, b.last_transaction
  FROM zun.package_entries pe
  JOIN zun.onl_customer_balances b ON b.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ONL_CUSTOMER_BALANCE_LIST'
  ORDER BY pe.row_id;
$$;

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('upd_onl_client_limit', ARRAY[
    'p_onl_client_id text', 'p_limit_type_id integer', 'p_service_petrol_id integer',
    'p_daily_limit double precision', 'p_weekly_limit double precision',
    'p_monthly_limit double precision', 'p_active integer', 'p_can_create_vc integer',
    'p_emitent_web_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_onl_card', ARRAY[
    'p_onl_client_id text', 'p_card_num text', 'p_days_schedule text', 'p_time_from integer',
    'p_time_to integer', 'p_card_type integer', 'p_plate_num text', 'p_last_transaction timestamp']);
  PERFORM zun_exp_utils.define_recorder('del_onl_card', ARRAY['p_card_num text']);

  PERFORM zun_exp_utils.define_recorder('upd_onl_card_limit', ARRAY[
    'p_card_num text', 'p_limit_type_id integer', 'p_service_petrol_id integer',
    'p_daily_limit double precision', 'p_weekly_limit double precision',
    'p_monthly_limit double precision', 'p_active integer', 'p_is_ind_limit integer',
    'p_emitent_web_id integer']);
  PERFORM zun_exp_utils.define_recorder('del_onl_card_limit', ARRAY[
    'p_emitent_web_id integer', 'p_card_num text', 'p_limit_type_id integer',
    'p_service_petrol_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_onl_client_balance', ARRAY[
    'p_onl_client_id text', 'p_balance double precision', 'p_last_transaction timestamp']);
END $$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('online', 48)
ON CONFLICT (area) DO NOTHING;

-- 5 * scale online clients with limits of every kind and period, two cards each (every tenth
-- card deleted), limits on the cards, and a balance per client. The pairs of kind and period all
-- have a code: rows without one are what tests add.
CREATE OR REPLACE FUNCTION zun_demo.generate_online(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.onl_client_limits (customers_id, kind_limit, limit_type, services_id, daily_limit,
                                     weekly_limit, monthly_limit, active, receive_vc)
  SELECT 'ONL' || lpad(n::text, 6, '0'), k, t, 1 + (n + t) % 4,
         CASE WHEN t = 1 AND n % 4 = 0 THEN NULL ELSE 100 * (1 + n % 5) + 0.5 END,
         700 * (1 + n % 5), 3000.25 * (1 + n % 5), CASE WHEN n % 7 = 0 THEN 0 ELSE 1 END, n % 2
  FROM generate_series(1, 5 * scale) AS n, generate_series(0, 1) AS k, generate_series(0, 2) AS t
  ON CONFLICT (customers_id, kind_limit, limit_type, services_id) DO NOTHING;

  INSERT INTO zun.onl_cards (onl_client, cardnum, schedule, time_from, time_to, online_cardtype,
                             platenum, last_transaction, is_deleted)
  SELECT 'ONL' || lpad((1 + (n - 1) / 2)::text, 6, '0'), '7801' || lpad(n::text, 8, '0'),
         CASE WHEN n % 3 = 0 THEN '1111100' ELSE '1111111' END,
         CASE WHEN n % 3 = 0 THEN 480 ELSE 0 END, CASE WHEN n % 3 = 0 THEN 1200 ELSE 1440 END,
         1 + n % 2,
         CASE n % 4 WHEN 0 THEN NULL WHEN 1 THEN 'А123ВС77' WHEN 2 THEN 'B 456 <EU>' ELSE 'Ö-789' END,
         CASE WHEN n % 5 = 0 THEN NULL ELSE timestamp '2026-10-01 10:00' + n * interval '17 minutes' END,
         n % 10 = 0
  FROM generate_series(1, 10 * scale) AS n
  ON CONFLICT (cardnum) DO NOTHING;

  INSERT INTO zun.onl_card_limits (card_num, kind_limit, limit_type, services_id, daily_limit,
                                   weekly_limit, monthly_limit, active, ind_limit, is_deleted)
  SELECT '7801' || lpad(n::text, 8, '0'), k, t, 1 + n % 4, 50.5 * (1 + n % 3),
         CASE WHEN n % 6 = 0 THEN NULL ELSE 300 END, 1200.75, 1, n % 2,
         n % 10 = 0 AND k = 1
  FROM generate_series(1, 10 * scale) AS n, generate_series(0, 1) AS k,
       generate_series(0, 2) AS t
  WHERE (n + k + t) % 2 = 0
  ON CONFLICT (card_num, kind_limit, limit_type, services_id) DO NOTHING;

  INSERT INTO zun.onl_customer_balances (customers_id, balance, last_transaction)
  SELECT 'ONL' || lpad(n::text, 6, '0'),
         CASE WHEN n % 6 = 0 THEN NULL WHEN n % 6 = 1 THEN 0.5 ELSE round(1000 + n * 12.34, 2) END,
         CASE WHEN n % 4 = 0 THEN NULL ELSE timestamp '2026-10-02 12:00' + n * interval '1 hour' END
  FROM generate_series(1, 5 * scale) AS n
  ON CONFLICT (customers_id) DO NOTHING;
END;
$$;
