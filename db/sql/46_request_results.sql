-- Requests the web side filed (recharges, debits, card-limit changes, online card-limit changes,
-- coupon orders) as far as their outcome goes: every change of a request's state is entered into
-- the next package and reported back to the web side. The inbound side adds the requests; the
-- columns here are those of the outcome. With the export procedures, the receiving side's
-- recorders and the demo area.

CREATE TABLE IF NOT EXISTS zun.recharge_requests (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id       integer NOT NULL UNIQUE,  -- the web side's number
  request_state_id integer NOT NULL DEFAULT 0,
  cancel_cause_id  integer NULL,
  date_begin       timestamp NULL,
  date_end         timestamp NULL,
  group_id         integer NULL,
  id_in_group      integer NULL,
  price            numeric(18, 4) NULL,
  date_of_answer   timestamp NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.debit_requests (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id       integer NOT NULL UNIQUE,
  request_state_id integer NOT NULL DEFAULT 0,
  cancel_cause_id  integer NULL,
  date_begin       timestamp NULL,
  date_end         timestamp NULL,
  group_id         integer NULL,
  id_in_group      integer NULL,
  price            numeric(18, 4) NULL,
  date_of_answer   timestamp NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.limit_change_requests (
  id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id        integer NOT NULL UNIQUE,
  request_state_id  integer NOT NULL DEFAULT 0,
  cancel_cause_id   integer NULL,
  cancel_cause_text text NULL,
  date_begin        timestamp NULL,
  date_end          timestamp NULL,
  date_of_answer    timestamp NULL,
  guid              text NULL,
  changed_at        timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.onl_limit_card_requests (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id       integer NOT NULL UNIQUE,
  request_state_id integer NOT NULL DEFAULT 0,
  cancel_cause_id  integer NULL,
  date_of_answer   timestamp NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.coupon_requests (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id       integer NOT NULL UNIQUE,
  request_state_id integer NOT NULL DEFAULT 0,
  cancel_cause_id  integer NULL,
  date_of_answer   timestamp NULL,
  changed_at       timestamp NOT NULL DEFAULT clock_timestamp()
);

DO $$ BEGIN
  PERFORM zun.register_tracked_table('DR_STATE_LIST', 'recharge_requests');
  PERFORM zun.register_tracked_table('DD_STATE_LIST', 'debit_requests');
  PERFORM zun.register_tracked_table('OIL_STATE_LIST', 'limit_change_requests');
  PERFORM zun.register_tracked_table('ONL_LIM_CARD_REQ_STATE_LIST', 'onl_limit_card_requests');
  PERFORM zun.register_tracked_table('COUPON_REQUEST_STATE_LIST', 'coupon_requests');
END $$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_dr_request(p_package_id text)
RETURNS TABLE (dr_request_id integer, request_state_id integer, cancel_cause_id integer,
               date_begin timestamp, date_end timestamp, dr_group_id integer,
               dr_id_in_group integer, price numeric, date_of_answer timestamp)
LANGUAGE sql STABLE AS $$
  SELECT r.request_id, r.request_state_id, r.cancel_cause_id, r.date_begin, r.date_end,
         r.group_id, r.id_in_group, r.price, r.date_of_answer
  FROM zun.package_entries pe
  JOIN zun.recharge_requests r ON r.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'DR_STATE_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_dd_request(p_package_id text)
RETURNS TABLE (dd_request_id integer, request_state_id integer, cancel_cause_id integer,
               date_begin timestamp, date_end timestamp, dd_group_id integer,
               dd_id_in_group integer, dd_price numeric, date_of_answer timestamp)
LANGUAGE sql STABLE AS $$
  SELECT r.request_id, r.request_state_id, r.cancel_cause_id, r.date_begin, r.date_end,
         r.group_id, r.id_in_group, r.price, r.date_of_answer
  FROM zun.package_entries pe
  JOIN zun.debit_requests r ON r.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'DD_STATE_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_oil_request(p_package_id text)
RETURNS TABLE (oil_request_id integer, request_state_id integer, cancel_cause_id integer,
               cancel_cause_str text, date_begin timestamp, date_end timestamp,
               date_of_answer timestamp, guid text)
LANGUAGE sql STABLE AS $$
  SELECT r.request_id, r.request_state_id, r.cancel_cause_id, r.cancel_cause_text, r.date_begin,
         r.date_end, r.date_of_answer, r.guid
  FROM zun.package_entries pe
  JOIN zun.limit_change_requests r ON r.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'OIL_STATE_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_onl_limit_card_request(p_package_id text)
RETURNS TABLE (request_id integer, request_state_id integer, cancel_cause_id integer,
               date_of_answer timestamp)
LANGUAGE sql STABLE AS $$
  SELECT r.request_id, r.request_state_id, r.cancel_cause_id, r.date_of_answer
  FROM zun.package_entries pe
  JOIN zun.onl_limit_card_requests r ON r.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'ONL_LIM_CARD_REQ_STATE_LIST'
  ORDER BY pe.row_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.get_coupon_req_ch_state_list(p_package_id text)
RETURNS TABLE (request_id integer, request_state_id integer, cancel_cause_id integer,
               date_of_answer timestamp)
LANGUAGE sql STABLE AS $$
  SELECT r.request_id, r.request_state_id, r.cancel_cause_id, r.date_of_answer
  FROM zun.package_entries pe
  JOIN zun.coupon_requests r ON r.id = pe.row_id
  WHERE pe.package_id = p_package_id AND pe.type_name = 'COUPON_REQUEST_STATE_LIST'
  ORDER BY pe.row_id;
$$;

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('set_dr_request_result', ARRAY[
    'p_dr_request_id integer', 'p_request_state_id integer', 'p_cancel_cause_id integer',
    'p_date_begin timestamp', 'p_date_end timestamp', 'p_dr_group_id integer',
    'p_dr_id_in_group integer', 'p_price double precision', 'p_date_of_answer timestamp']);

  PERFORM zun_exp_utils.define_recorder('set_dd_request_result', ARRAY[
    'p_dd_request_id integer', 'p_request_state_id integer', 'p_cancel_cause_id integer',
    'p_date_begin timestamp', 'p_date_end timestamp', 'p_dd_group_id integer',
    'p_dd_id_in_group integer', 'p_price double precision', 'p_date_of_answer timestamp']);

  PERFORM zun_exp_utils.define_recorder('set_oil_request_result', ARRAY[
    'p_oil_request_id integer', 'p_request_state_id integer', 'p_cancel_cause_id integer',
    'p_cancel_cause_str text', 'p_date_begin timestamp', 'p_date_end timestamp',
    'p_date_of_answer timestamp', 'p_guid text']);

  PERFORM zun_exp_utils.define_recorder('set_onl_lim_card_req_result', ARRAY[
    'p_request_id integer', 'p_request_state_id integer', 'p_cancel_cause_id integer',
    'p_date_of_answer timestamp']);

  PERFORM zun_exp_utils.define_recorder('set_coupon_req_result', ARRAY[
    'p_request_id integer', 'p_request_state_id integer', 'p_cancel_cause_id integer',
    'p_date_of_answer timestamp']);
END $$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('request_results', 46)
ON CONFLICT (area) DO NOTHING;

-- 5 * scale requests of each kind: accepted ones with their dates, refused ones with a cancel
-- cause, and pending ones whose outcome columns are still NULL.
CREATE OR REPLACE FUNCTION zun_demo.generate_request_results(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.recharge_requests (request_id, request_state_id, cancel_cause_id, date_begin,
                                     date_end, group_id, id_in_group, price, date_of_answer)
  SELECT 10000 + n, s.state,
         CASE s.state WHEN 3 THEN 1 + n % 4 END,
         CASE WHEN s.state = 2 THEN timestamp '2026-03-01 00:00' + n * interval '1 hour' END,
         CASE WHEN s.state = 2 THEN timestamp '2026-12-31 23:59:59' END,
         CASE WHEN n % 2 = 0 THEN 500 + n / 4 END,
         CASE WHEN n % 2 = 0 THEN n % 4 END,
         CASE WHEN s.state = 2 THEN round(47.5 + n % 5, 4) WHEN n % 5 = 1 THEN 0 END,
         CASE WHEN s.state <> 1 THEN timestamp '2026-03-01 08:15:30' + n * interval '1 minute' END
  FROM generate_series(1, 5 * scale) AS n, LATERAL (SELECT 1 + n % 3 AS state) AS s
  ON CONFLICT (request_id) DO NOTHING;

  INSERT INTO zun.debit_requests (request_id, request_state_id, cancel_cause_id, date_begin,
                                  date_end, group_id, id_in_group, price, date_of_answer)
  SELECT 20000 + n, s.state,
         CASE s.state WHEN 3 THEN 1 + n % 4 END,
         CASE WHEN s.state = 2 THEN timestamp '2026-04-01 00:00' + n * interval '1 hour' END,
         CASE WHEN s.state = 2 THEN timestamp '2026-12-31 23:59:59' END,
         CASE WHEN n % 2 = 1 THEN 700 + n / 4 END,
         CASE WHEN n % 2 = 1 THEN n % 3 END,
         CASE WHEN s.state = 2 THEN 0.5 END,
         CASE WHEN s.state <> 1 THEN timestamp '2026-04-01 09:00:00' + n * interval '1 minute' END
  FROM generate_series(1, 5 * scale) AS n, LATERAL (SELECT 1 + n % 3 AS state) AS s
  ON CONFLICT (request_id) DO NOTHING;

  INSERT INTO zun.limit_change_requests (request_id, request_state_id, cancel_cause_id,
                                         cancel_cause_text, date_begin, date_end, date_of_answer, guid)
  SELECT 30000 + n, s.state,
         CASE s.state WHEN 3 THEN 2 END,
         CASE s.state WHEN 3 THEN 'Лимит превышает остаток & <договор>' END,
         CASE WHEN s.state = 2 THEN timestamp '2026-05-01 00:00' END,
         CASE WHEN s.state = 2 THEN timestamp '2026-05-31 23:59:59' END,
         CASE WHEN s.state <> 1 THEN timestamp '2026-05-01 10:00:00' + n * interval '1 minute' END,
         CASE WHEN n % 4 <> 0 THEN zun_demo.guid_of('oil', n) END
  FROM generate_series(1, 5 * scale) AS n, LATERAL (SELECT 1 + n % 3 AS state) AS s
  ON CONFLICT (request_id) DO NOTHING;

  INSERT INTO zun.onl_limit_card_requests (request_id, request_state_id, cancel_cause_id, date_of_answer)
  SELECT 40000 + n, 1 + n % 3, CASE WHEN n % 3 = 2 THEN 5 END,
         CASE WHEN n % 3 <> 0 THEN timestamp '2026-06-01 11:00:00' + n * interval '1 minute' END
  FROM generate_series(1, 5 * scale) AS n
  ON CONFLICT (request_id) DO NOTHING;

  INSERT INTO zun.coupon_requests (request_id, request_state_id, cancel_cause_id, date_of_answer)
  SELECT 50000 + n, 1 + n % 3, CASE WHEN n % 3 = 2 THEN 7 END,
         CASE WHEN n % 3 <> 0 THEN timestamp '2026-07-01 12:00:00' + n * interval '1 minute' END
  FROM generate_series(1, 5 * scale) AS n
  ON CONFLICT (request_id) DO NOTHING;
END;
$$;
