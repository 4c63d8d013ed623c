-- Reference data of the OC: emitents and filials, services, points of sale and their prices,
-- the emitent's AD and RFID settings and its named configuration parameters, with the export
-- procedures that read them. Points of sale and prices are package-bound (tracked); the others
-- go out whole with every package.

CREATE TABLE IF NOT EXISTS zun.emitents (
  emitent_id integer NOT NULL,
  filial_id  integer NOT NULL,
  name       text NOT NULL,
  active     integer NOT NULL DEFAULT 1,
  firm_id    integer NULL,
  PRIMARY KEY (emitent_id, filial_id)
);

CREATE TABLE IF NOT EXISTS zun.services (
  service_id  integer PRIMARY KEY,
  name        text NOT NULL,
  unit        text NULL,
  active      integer NOT NULL DEFAULT 1,
  is_currency integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS zun.pos (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  emitent_id integer NOT NULL,
  filial_id  integer NOT NULL,
  pos_number integer NOT NULL,
  name       text NOT NULL,
  address    text NULL,
  is_deleted boolean NOT NULL DEFAULT false,
  changed_at timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (emitent_id, filial_id, pos_number)
);

CREATE TABLE IF NOT EXISTS zun.pos_prices (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  pos_number       integer NOT NULL,
  terminal_number  integer NOT NULL,
  service_id       integer NOT NULL REFERENCES zun.services,
  price            numeric(18, 4) NOT NULL,
  price_start_date timestamp NOT NULL,
  status           integer NOT NULL DEFAULT 1,
  is_deleted       boolean NOT NULL DEFAULT false,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp(),
  UNIQUE (pos_number, terminal_number, service_id, price_start_date)
);

-- One row each: the emitent's AD (discount) and RFID settings.
CREATE TABLE IF NOT EXISTS zun.ad_params (
  one_row             boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  active_discount     integer NOT NULL DEFAULT 0,
  ad_calc_month_count integer NULL
);

CREATE TABLE IF NOT EXISTS zun.rfid_params (
  one_row  boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  has_rfid integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS zun.emitent_configs (
  code  text PRIMARY KEY,
  value text NULL
);

DO $$ BEGIN
  PERFORM zun.register_tracked_table('POS_LIST', 'pos', 'id', 'is_deleted');
  PERFORM zun.register_tracked_table('POS_PRICES_LIST', 'pos_prices', 'id', 'is_deleted');
END $$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_emitent_list()
RETURNS TABLE (emt_id integer, fll_id integer, emt_name text, emt_active integer, emt_firm_id integer)
LANGUAGE sql STABLE AS $$
  SELECT e.emitent_id, e.filial_id, e.name, e.active, e.firm_id
  FROM zun.emitents e
  ORDER BY e.emitent_id, e.filial_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_service_list()
RETURNS TABLE (srv_id integer, srv_name text, srv_mes text, srv_active integer, srv_is_currency integer)
LANGUAGE sql STABLE AS $$
  SELECT s.service_id, s.name, s.unit, s.active, s.is_currency
  FROM zun.services s
  ORDER BY s.service_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_pos_list(p_package_id text)
RETURNS TABLE (pos_emitent integer, pos_filial integer, pos_number integer, pos_name text,
               pos_address text, operation_id integer)
LANGUAGE sql STABLE AS $$
  SELECT p.emitent_id, p.filial_id, p.pos_number, p.name, p.address, pe.operation::integer
  FROM zun.package_entries pe
  JOIN zun.pos p ON p.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'POS_LIST'
  ORDER BY p.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_pos_price_list(p_package_id text)
RETURNS TABLE (pos_id integer, price_num integer, service_id integer, term_price numeric,
               price_start_date timestamp, status integer)
LANGUAGE sql STABLE AS $$
  SELECT pp.pos_number, pp.terminal_number, pp.service_id, pp.price, pp.price_start_date, pp.status
  FROM zun.package_entries pe
  JOIN zun.pos_prices pp ON pp.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'POS_PRICES_LIST'
  ORDER BY pp.id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_ad_params()
RETURNS TABLE (active_discount integer, ad_calc_month_count integer)
LANGUAGE sql STABLE AS $$
  SELECT a.active_discount, a.ad_calc_month_count FROM zun.ad_params a;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_rfid_params()
RETURNS TABLE (has_rfid integer)
LANGUAGE sql STABLE AS $$
  SELECT r.has_rfid FROM zun.rfid_params r;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_emitent_configs_list()
RETURNS TABLE (code text, value text)
LANGUAGE sql STABLE AS $$
  SELECT c.code, c.value FROM zun.emitent_configs c ORDER BY c.code;
$$;
