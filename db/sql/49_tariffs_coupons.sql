-- Client tariffs with their service prices and discounts (changes that can be deletes,
-- operation 2), and virtual coupons: the limits within which online clients may issue them
-- (kind and period as for the online limits), the coupons and the clients' coupon settings.
-- With the export procedures, the receiving side's recorders and the demo area.

CREATE TABLE IF NOT EXISTS zun.client_tarifs (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  tarif_id      integer NOT NULL UNIQUE,
  base_tarif_id integer NULL,  -- the base tariff group it derives from
  is_deleted    boolean NOT NULL DEFAULT false,
  changed_at    timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.client_tarif_prices (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  tarif_id   integer NOT NULL,
  service_id integer NOT NULL,
  start_date timestamp NOT NULL,
  price      numeric(18, 4) NOT NULL,
  is_deleted boolean NOT NULL DEFAULT false,
  changed_at timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (tarif_id, service_id, start_date)
);

CREATE TABLE IF NOT EXISTS zun.client_tarif_discounts (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  tarif_id         integer NOT NULL,
  service_id       integer NOT NULL,
  discount         numeric(9, 4) NOT NULL,
  discount_type_id integer NOT NULL,
  is_deleted       boolean NOT NULL DEFAULT false,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (tarif_id, service_id)
);

CREATE TABLE IF NOT EXISTS zun.coupon_limits (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customers_id  text NOT NULL,
  kind_limit    integer NOT NULL,
  limit_type    integer NOT NULL,  -- 0 or 1: coupons know no third period
  services_id   integer NOT NULL,
  daily_limit   numeric(18, 2) NULL,
  weekly_limit  numeric(18, 2) NULL,
  monthly_limit numeric(18, 2) NULL,
  active        integer NOT NULL DEFAULT 1,
  changed_at    timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (customers_id, kind_limit, limit_type, services_id)
);

CREATE TABLE IF NOT EXISTS zun.coupons (
  id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  vc_id          text NOT NULL UNIQUE,
  vc_group_id    text NOT NULL,
  vc_state_id    integer NOT NULL,
  vc_number_view text NOT NULL,
  date_create    timestamp NOT NULL,
  date_service   timestamp NULL,  -- when the coupon was served; NULL while it is not
  price          numeric(18, 2) NOT NULL,
  card_num_vc    text NULL,
  changed_at     timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.coupon_settings (
  id                  bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customers_id        text NOT NULL UNIQUE,
  receive_vc          integer NOT NULL DEFAULT 0,
  vc_fp               integer NOT NULL DEFAULT 0,
  vc_posp             integer NOT NULL DEFAULT 0,
  vc_last_date_create timestamp NULL,
  pin_exp_date        timestamp NULL,
  pin_state           integer NULL,  -- -1: no PIN
  code_table_num      integer NOT NULL DEFAULT 0,
  code_count          integer NOT NULL DEFAULT 0,
  code_exp_date       timestamp NULL,
  changed_at          timestamp NOT NULL DEFAULT clock_timestamp()
);

DO $$ BEGIN
  PERFORM zun.register_tracked_table('CLIENT_TARIF_LIST', 'client_tarifs', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('CLIENT_TARIF_PRICE_LIST', 'client_tarif_prices', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('CLIENT_TARIF_DISCOUNT_LIST', 'client_tarif_discounts', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('COUPON_LIMIT_LIST', 'coupon_limits');
  PERFORM zun.register_tracked_table('COUPON_LIST', 'coupons');
  PERFORM zun.register_tracked_table('COUPON_SETTING_LIST', 'coupon_settings');
END $$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_client_tarif_list(p_package_id text)
RETURNS TABLE (data_id integer, id_bazovoi_gr_tarifov integer, operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT t.tarif_id, t.base_tarif_id, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.client_tarifs t ON t.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CLIENT_TARIF_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_rates_client_tarif_list(p_package_id text)
RETURNS TABLE (tarif_id integer, service_id integer, start_date timestamp, tzena numeric,
               operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT p.tarif_id, p.service_id, p.start_date, p.price, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.client_tarif_prices p ON p.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CLIENT_TARIF_PRICE_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_disc_client_tarif_list(p_package_id text)
RETURNS TABLE (tarif_id integer, service_id integer, scidka numeric, discount_type_id integer,
               operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT d.tarif_id, d.service_id, d.discount, d.discount_type_id, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.client_tarif_discounts d ON d.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'CLIENT_TARIF_DISCOUNT_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_coupon_limits(p_package_id text)
RETURNS TABLE (customers_id text, kind_limit integer, limit_type integer, services_id integer,
               daily_limit numeric, weekly_limit numeric, monthly_limit numeric, active integer)
LANGUAGE sql STABLE AS $$
  SELECT l.customers_id, l.kind_limit, l.limit_type, l.services_id, l.daily_limit, l.weekly_limit,
         l.monthly_limit, l.active
  FROM zun.package_entries pe
  JOIN zun.coupon_limits l ON l.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'COUPON_LIMIT_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_coupon_list(p_package_id text)
RETURNS TABLE (vc_id text, vc_group_id text, vc_state_id integer, vc_number_view text,
               date_create timestamp, date_service timestamp, price numeric, card_num_vc text)
LANGUAGE sql STABLE AS $$
  SELECT c.vc_id, c.vc_group_id, c.vc_state_id, c.vc_number_view, c.date_create, c.date_service,
         c.price, c.card_num_vc
  FROM zun.package_entries pe
  JOIN zun.coupons c ON c.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'COUPON_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_coupon_settings_list(p_package_id text)
RETURNS TABLE (customers_id text, receive_vc integer, vc_fp integer, vc_posp integer,
               vc_last_date_create timestamp, pin_exp_date timestamp, pin_state integer,
               code_table_num integer, code_count integer, code_exp_date timestamp)
LANGUAGE sql STABLE AS $$
  SELECT s.customers_id, s.receive_vc, s.vc_fp, s.vc_posp, s.vc_last_date_create, s.pin_exp_date,
         s.pin_state, s.code_table_num, s.code_count, s.code_exp_date
  FROM zun.package_entries pe
  JOIN zun.coupon_settings s ON s.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'COUPON_SETTING_LIST'
  ORDER BY pe.row_id;
$$;

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('upd_client_tarif', ARRAY[
    'p_emitent_web_id integer', 'p_tarif_petrol_id integer', 'p_base_tarif_id integer']);
  PERFORM zun_exp_utils.define_recorder('del_client_tarif', ARRAY[
    'p_emitent_web_id integer', 'p_tarif_petrol_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_client_tarif_price', ARRAY[
    'p_tarif_petrol_id integer', 'p_service_petrol_id integer', 'p_start_date timestamp',
    'p_price double precision', 'p_emitent_web_id integer']);
  PERFORM zun_exp_utils.define_recorder('del_client_tarif_price', ARRAY[
    'p_tarif_petrol_id integer', 'p_service_petrol_id integer', 'p_start_date timestamp',
    'p_emitent_web_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_client_tarif_discount', ARRAY[
    'p_tarif_petrol_id integer', 'p_service_petrol_id integer', 'p_discount double precision',
    'p_discount_type integer', 'p_emitent_web_id integer']);
  PERFORM zun_exp_utils.define_recorder('del_client_tarif_discount', ARRAY[
    'p_emitent_web_id integer', 'p_tarif_petrol_id integer', 'p_service_petrol_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_coupon_limit', ARRAY[
    'p_onl_client_id text', 'p_limit_type_id integer', 'p_service_petrol_id integer',
    'p_daily_limit double precision', 'p_weekly_limit double precision',
    'p_monthly_limit double precision', 'p_active integer', 'p_emitent_web_id integer']);

  PERFORM zun_exp_utils.define_recorder('upd_coupon', ARRAY[
    'p_vc_guid text', 'p_group_coupons_id text', 'p_vc_state_id integer', 'p_vc_number text',
    'p_date_create timestamp', 'p_date_service timestamp', 'p_price double precision',
    'p_card_number text']);

  PERFORM zun_exp_utils.define_recorder('upd_coupons_configs', ARRAY[
    'p_onl_client_id text', 'p_can_create_vc integer', 'p_can_fp integer', 'p_can_posp integer',
    'p_last_date_create timestamp', 'p_pin_exp_date timestamp', 'p_pin_state integer',
    'p_code_table_num integer', 'p_code_count integer', 'p_code_exp_date timestamp']);
END $$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('tariffs_coupons', 49)
ON CONFLICT (area) DO NOTHING;

-- 3 * scale client tariffs (every third one deleted) with prices from two start dates and
-- discounts per service; coupon limits, 4 coupons and the coupon settings of 5 * scale online
-- clients.
CREATE OR REPLACE FUNCTION zun_demo.generate_tariffs_coupons(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.client_tarifs (tarif_id, base_tarif_id, is_deleted)
  SELECT 300 + n, CASE WHEN n % 4 = 0 THEN NULL ELSE 100 + n % 3 END, n % 3 = 0
  FROM generate_series(1, 3 * scale) AS n
  ON CONFLICT (tarif_id) DO NOTHING;

  INSERT INTO zun.client_tarif_prices (tarif_id, service_id, start_date, price, is_deleted)
  SELECT 300 + n, s, timestamp '2026-01-01' + d * interval '90 days' + interval '6 hours',
         round(46.1 + s * 1.1 + d * 0.4 + n * 0.0125, 4), d = 0 AND n % 2 = 0
  FROM generate_series(1, 3 * scale) AS n, generate_series(1, 3) AS s, generate_series(0, 1) AS d
  ON CONFLICT (tarif_id, service_id, start_date) DO NOTHING;

  INSERT INTO zun.client_tarif_discounts (tarif_id, service_id, discount, discount_type_id, is_deleted)
  SELECT 300 + n, s, CASE WHEN s = 1 THEN 0.5 ELSE 2.25 * s END, 1 + s % 2, s = 3 AND n % 2 = 1
  FROM generate_series(1, 3 * scale) AS n, generate_series(1, 3) AS s
  ON CONFLICT (tarif_id, service_id) DO NOTHING;

  INSERT INTO zun.coupon_limits (customers_id, kind_limit, limit_type, services_id, daily_limit,
                                 weekly_limit, monthly_limit, active)
  SELECT 'ONL' || lpad(n::text, 6, '0'), k, t, 1 + n % 4, CASE WHEN n % 3 = 0 THEN NULL ELSE 1500 END,
         5000.5, 20000, CASE WHEN n % 5 = 0 THEN 0 ELSE 1 END
  FROM generate_series(1, 5 * scale) AS n, generate_series(0, 1) AS k, generate_series(0, 1) AS t
  ON CONFLICT (customers_id, kind_limit, limit_type, services_id) DO NOTHING;

  INSERT INTO zun.coupons (vc_id, vc_group_id, vc_state_id, vc_number_view, date_create,
                           date_service, price, card_num_vc)
  SELECT replace(trim(both '{}' from zun_demo.guid_of('coupon', n)), '-', ''),
         replace(trim(both '{}' from zun_demo.guid_of('coupon_group', 1 + (n - 1) / 4)), '-', ''),
         1 + n % 3, lpad(n::text, 4, '0') || '-' || lpad((n * 7919 % 10000)::text, 4, '0'),
         timestamp '2026-09-01 09:00' + n * interval '1 hour',
         CASE WHEN n % 3 = 2 THEN timestamp '2026-09-15 18:30' + n * interval '1 hour' END,
         CASE WHEN n % 2 = 0 THEN 500 ELSE 1000.5 END,
         CASE WHEN n % 5 = 0 THEN NULL ELSE '7801' || lpad(n::text, 8, '0') END
  FROM generate_series(1, 20 * scale) AS n
  ON CONFLICT (vc_id) DO NOTHING;

  INSERT INTO zun.coupon_settings (customers_id, receive_vc, vc_fp, vc_posp, vc_last_date_create,
                                   pin_exp_date, pin_state, code_table_num, code_count, code_exp_date)
  SELECT 'ONL' || lpad(n::text, 6, '0'), n % 2, (n + 1) % 2, n % 3 % 2,
         CASE WHEN n % 4 = 0 THEN NULL ELSE timestamp '2026-09-20 10:00' + n * interval '1 day' END,
         CASE WHEN n % 3 = 0 THEN NULL ELSE timestamp '2027-12-31 23:59:59' END,
         CASE n % 5 WHEN 0 THEN NULL WHEN 1 THEN -1 ELSE n % 3 END,
         1 + n % 9, 10 * (1 + n % 3),
         CASE WHEN n % 2 = 0 THEN NULL ELSE timestamp '2027-06-30 00:00' END
  FROM generate_series(1, 5 * scale) AS n
  ON CONFLICT (customers_id) DO NOTHING;
END;
$$;
