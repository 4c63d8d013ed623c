-- Coupon orders and coupon requests of the web side, and the steps the import runs for them:
-- the request row (p_set_coupon_request), the security-code check, the generation of an
-- order's coupon group, blocking, printing, and the outcome of each request
-- (set_vc_request_status), which the export reports back in COUPON_REQUEST_STATE_LIST.
--
-- Error codes of the coupon steps (0 success; the outcome's cancel cause otherwise):
--   1 unknown client, or a client of another type
--   2 wrong security code, or no code of that number
--   3 security code expired
--   4 unknown coupon group
--   5 unknown coupon of the group
--   6 coupon blocked or already served
--   7 invalid order: amount of coupons outside 1-10000, price or nominal not positive,
--     unknown service, or an expiration date before the order
--   8 coupon group generated already
--   100 the client's coupon limit is exhausted
--
-- Coupon states (zun.coupons.vc_state_id): 1 issued, 2 blocked, 3 served.

-- Security codes of clients, kept as SHA-256 digests of client, code number and code: the
-- database never holds a code in the clear.
CREATE TABLE IF NOT EXISTS zun.client_security_codes (
  client_id   integer NOT NULL,
  num_code    integer NOT NULL,
  code_sha256 bytea NOT NULL,
  expires_at  timestamp NULL,  -- NULL: does not expire
  PRIMARY KEY (client_id, num_code)
);

-- Every check of a security code, for the operator's view of failed attempts.
CREATE TABLE IF NOT EXISTS zun.security_code_checks (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id  integer NOT NULL,
  num_code   integer NULL,
  error_code integer NOT NULL,
  checked_at timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE OR REPLACE FUNCTION zun.security_code_digest(p_client_id integer, p_num_code integer, p_code text)
RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT sha256(convert_to(p_client_id::text || ':' || p_num_code::text || ':' || p_code, 'UTF8'));
$$;

-- Sets (or replaces) a client's security code (operator tools, demo and tests).
CREATE OR REPLACE FUNCTION zun.set_security_code(
  p_client_id integer, p_num_code integer, p_code text, p_expires_at timestamp DEFAULT NULL)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.client_security_codes (client_id, num_code, code_sha256, expires_at)
  VALUES (p_client_id, p_num_code, zun.security_code_digest(p_client_id, p_num_code, p_code), p_expires_at)
  ON CONFLICT (client_id, num_code) DO UPDATE
    SET code_sha256 = EXCLUDED.code_sha256, expires_at = EXCLUDED.expires_at;
$$;

-- How much a client may order in coupons (price times amount, over all orders), and how much
-- it has ordered. A client without a row has no coupon limit.
CREATE TABLE IF NOT EXISTS zun.client_coupon_limits (
  client_id    integer PRIMARY KEY,
  coupon_limit numeric(18, 2) NOT NULL CHECK (coupon_limit >= 0),
  coupon_used  numeric(18, 2) NOT NULL DEFAULT 0
);

-- What the web side asked for beside the outcome columns of 46_request_results.sql.
ALTER TABLE zun.coupon_requests
  ADD COLUMN IF NOT EXISTS type_request integer NULL,  -- 1 create, 2 block, 3 print
  ADD COLUMN IF NOT EXISTS group_coupons_id text NULL,
  ADD COLUMN IF NOT EXISTS vc_guid text NULL,
  ADD COLUMN IF NOT EXISTS client_id integer NULL,
  ADD COLUMN IF NOT EXISTS client_type integer NULL,
  ADD COLUMN IF NOT EXISTS date_create timestamp NULL,
  ADD COLUMN IF NOT EXISTS error_code integer NULL;

-- One order group of coupons, as generated.
CREATE TABLE IF NOT EXISTS zun.coupon_groups (
  group_coupons_id  text PRIMARY KEY,
  client_id         integer NOT NULL,
  client_type       integer NOT NULL,
  date_create_order timestamp NULL,
  service_id        integer NOT NULL,
  type_vc_limit     integer NULL,
  price             numeric(18, 2) NOT NULL,
  nominal           numeric(18, 2) NOT NULL,
  declared_amount   integer NOT NULL,
  date_expiration   timestamp NULL,
  name_holder       text NULL,
  phone_number      text NULL,
  email             text NULL,
  generated_at      timestamp NOT NULL DEFAULT clock_timestamp()
);

ALTER TABLE zun.coupons ADD COLUMN IF NOT EXISTS printed_at timestamp NULL;

-- Blocks the web side asked for, kept so that a block that arrives before its group was
-- generated is applied when it is (repeat_block_coupons).
CREATE TABLE IF NOT EXISTS zun.coupon_block_requests (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  group_coupons_id text NOT NULL,
  vc_guid          text NOT NULL DEFAULT '',  -- empty: the whole group
  requested_at     timestamp NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX IF NOT EXISTS coupon_block_requests_group ON zun.coupon_block_requests (group_coupons_id);

-- The request row of a coupon order or coupon request; its outcome follows with
-- set_vc_request_status. A request id the OC holds already is not recorded again.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_coupon_request(
  p_request_id integer, p_type_request integer, p_group_coupons_id text, p_vc_guid text,
  p_client_id integer, p_client_type integer, p_date_create timestamp)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.coupon_requests (request_id, request_state_id, type_request, group_coupons_id,
                                   vc_guid, client_id, client_type, date_create)
  VALUES (p_request_id, 1, p_type_request, p_group_coupons_id, p_vc_guid, p_client_id,
          p_client_type, p_date_create)
  ON CONFLICT (request_id) DO NOTHING;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.check_sec_code(
  p_client_id integer, p_client_type integer, p_num_security_code integer, p_security_code text,
  OUT p_error_code integer)
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT zun.client_known(p_client_id, p_client_type) THEN
    p_error_code := 1;
  ELSE
    p_error_code := zun.security_code_error(p_client_id, p_num_security_code, p_security_code);
  END IF;
  INSERT INTO zun.security_code_checks (client_id, num_code, error_code)
  VALUES (p_client_id, p_num_security_code, p_error_code);
END;
$$;

-- The check_sec_code answer for a known client.
CREATE OR REPLACE FUNCTION zun.security_code_error(
  p_client_id integer, p_num_security_code integer, p_security_code text)
RETURNS integer LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_code zun.client_security_codes%ROWTYPE;
BEGIN
  SELECT * INTO v_code FROM zun.client_security_codes s
  WHERE s.client_id = p_client_id AND s.num_code = p_num_security_code;
  IF NOT FOUND OR v_code.code_sha256 <>
       zun.security_code_digest(p_client_id, p_num_security_code, coalesce(p_security_code, '')) THEN
    RETURN 2;
  ELSIF v_code.expires_at IS NOT NULL AND v_code.expires_at < localtimestamp THEN
    RETURN 3;
  ELSIF EXISTS (SELECT 1 FROM zun.client_coupon_limits l
                WHERE l.client_id = p_client_id AND l.coupon_used >= l.coupon_limit) THEN
    RETURN 100;
  END IF;
  RETURN 0;
END;
$$;

-- Generates the coupons of one order group: p_declared_amount coupons of p_nominal each,
-- issued to the client, within the client's coupon limit.
CREATE OR REPLACE FUNCTION zun_export_out_pack.generate_coupons(
  p_group_coupons_id text, p_date_create_order timestamp, p_client_id integer,
  p_client_type integer, p_service_id integer, p_type_vc_limit integer, p_price numeric,
  p_nominal numeric, p_declared_amount integer, p_date_expiration timestamp, p_name_holder text,
  p_phone_number text, p_email text, OUT p_error_code integer)
LANGUAGE plpgsql AS $$
DECLARE
  v_limit zun.client_coupon_limits%ROWTYPE;
  v_total numeric;
BEGIN
  IF NOT zun.client_known(p_client_id, p_client_type) THEN
    p_error_code := 1;
    RETURN;
  END IF;
  IF p_declared_amount IS NULL OR p_declared_amount NOT BETWEEN 1 AND 10000
     OR p_price IS NULL OR p_price <= 0 OR p_nominal IS NULL OR p_nominal <= 0
     OR NOT EXISTS (SELECT 1 FROM zun.services s WHERE s.service_id = p_service_id)
     OR p_date_expiration < p_date_create_order THEN
    p_error_code := 7;
    RETURN;
  END IF;
  IF EXISTS (SELECT 1 FROM zun.coupon_groups g WHERE g.group_coupons_id = p_group_coupons_id) THEN
    p_error_code := 8;
    RETURN;
  END IF;
  v_total := p_price * p_declared_amount;
  SELECT * INTO v_limit FROM zun.client_coupon_limits l WHERE l.client_id = p_client_id FOR UPDATE;
  IF FOUND THEN
    IF v_limit.coupon_used + v_total > v_limit.coupon_limit THEN
      p_error_code := 100;
      RETURN;
    END IF;
    UPDATE zun.client_coupon_limits l SET coupon_used = l.coupon_used + v_total
    WHERE l.client_id = p_client_id;
  END IF;

  INSERT INTO zun.coupon_groups (group_coupons_id, client_id, client_type, date_create_order,
                                 service_id, type_vc_limit, price, nominal, declared_amount,
                                 date_expiration, name_holder, phone_number, email)
  VALUES (p_group_coupons_id, p_client_id, p_client_type, p_date_create_order, p_service_id,
          p_type_vc_limit, p_price, p_nominal, p_declared_amount, p_date_expiration,
          p_name_holder, p_phone_number, p_email);
  INSERT INTO zun.coupons (vc_id, vc_group_id, vc_state_id, vc_number_view, date_create, price)
  SELECT upper(md5(p_group_coupons_id || ':' || n::text)), p_group_coupons_id, 1,
         upper(left(md5(p_group_coupons_id), 8)) || '-' || lpad(n::text, 5, '0'),
         coalesce(p_date_create_order, localtimestamp), p_nominal
  FROM generate_series(1, p_declared_amount) AS n;
  p_error_code := 0;
END;
$$;

-- Applies again every block asked for the group (blocks that came before the group existed).
CREATE OR REPLACE FUNCTION zun_export_out_pack.repeat_block_coupons(p_group_coupons_id text)
RETURNS void LANGUAGE sql AS $$
  UPDATE zun.coupons c SET vc_state_id = 2
  WHERE c.vc_group_id = p_group_coupons_id AND c.vc_state_id = 1
    AND EXISTS (SELECT 1 FROM zun.coupon_block_requests b
                WHERE b.group_coupons_id = p_group_coupons_id
                  AND (b.vc_guid = '' OR b.vc_guid = c.vc_id));
$$;

-- Blocks the issued coupons of a group, or one coupon of it when p_vc_guid is given. The
-- block is kept for repeat_block_coupons even when the group is not known yet (4).
CREATE OR REPLACE FUNCTION zun_export_out_pack.block_coupons(
  p_group_coupons_id text, p_vc_guid text, OUT p_error_code integer)
LANGUAGE plpgsql AS $$
DECLARE
  v_guid text := coalesce(p_vc_guid, '');
BEGIN
  INSERT INTO zun.coupon_block_requests (group_coupons_id, vc_guid) VALUES (p_group_coupons_id, v_guid);
  IF NOT EXISTS (SELECT 1 FROM zun.coupons c WHERE c.vc_group_id = p_group_coupons_id) THEN
    p_error_code := 4;
  ELSIF v_guid <> '' AND NOT EXISTS (SELECT 1 FROM zun.coupons c
                                     WHERE c.vc_group_id = p_group_coupons_id AND c.vc_id = v_guid) THEN
    p_error_code := 5;
  ELSE
    UPDATE zun.coupons c SET vc_state_id = 2
    WHERE c.vc_group_id = p_group_coupons_id AND (v_guid = '' OR c.vc_id = v_guid) AND c.vc_state_id = 1;
    p_error_code := 0;
  END IF;
END;
$$;

-- Marks the issued coupons of a group (or one of them) as printed.
CREATE OR REPLACE FUNCTION zun_export_out_pack.print_coupons(
  p_group_coupons_id text, p_vc_guid text, OUT p_error_code integer)
LANGUAGE plpgsql AS $$
DECLARE
  v_guid text := coalesce(p_vc_guid, '');
BEGIN
  IF NOT EXISTS (SELECT 1 FROM zun.coupons c WHERE c.vc_group_id = p_group_coupons_id) THEN
    p_error_code := 4;
  ELSIF v_guid <> '' AND NOT EXISTS (SELECT 1 FROM zun.coupons c
                                     WHERE c.vc_group_id = p_group_coupons_id AND c.vc_id = v_guid) THEN
    p_error_code := 5;
  ELSIF NOT EXISTS (SELECT 1 FROM zun.coupons c
                    WHERE c.vc_group_id = p_group_coupons_id AND (v_guid = '' OR c.vc_id = v_guid)
                      AND c.vc_state_id = 1) THEN
    p_error_code := 6;
  ELSE
    UPDATE zun.coupons c SET printed_at = clock_timestamp()::timestamp
    WHERE c.vc_group_id = p_group_coupons_id AND (v_guid = '' OR c.vc_id = v_guid) AND c.vc_state_id = 1;
    p_error_code := 0;
  END IF;
END;
$$;

-- The outcome of a coupon request: 0 carried out (state 2), any other code refused (state 3)
-- with the code as cancel cause.
CREATE OR REPLACE FUNCTION zun_export_out_pack.set_vc_request_status(p_request_id integer, p_error_code integer)
RETURNS void LANGUAGE sql AS $$
  UPDATE zun.coupon_requests r
     SET error_code = p_error_code,
         request_state_id = CASE WHEN coalesce(p_error_code, 0) = 0 THEN 2 ELSE 3 END,
         cancel_cause_id = nullif(p_error_code, 0),
         date_of_answer = clock_timestamp()::timestamp
   WHERE r.request_id = p_request_id;
$$;

-- Notification subscriptions of clients.
CREATE TABLE IF NOT EXISTS zun.client_notice_subscriptions (
  client_id      integer NOT NULL,
  type_notice_id integer NOT NULL,
  is_subscribed  integer NOT NULL,
  changed_at     timestamp NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (client_id, type_notice_id)
);

CREATE OR REPLACE FUNCTION zun_export_out_pack.upd_client_notice_subscribe(
  p_client_id integer, p_type_notice_id integer, p_is_subscribed integer)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.client_notice_subscriptions (client_id, type_notice_id, is_subscribed)
  VALUES (p_client_id, p_type_notice_id, p_is_subscribed)
  ON CONFLICT (client_id, type_notice_id) DO UPDATE
    SET is_subscribed = EXCLUDED.is_subscribed, changed_at = clock_timestamp();
$$;

-- Fleet managers of clients. An OC that exchanges PPR data keeps them per client
-- (zun.fleet_managers_ppr, keyed by client and manager); otherwise the manager id alone is
-- the key (zun.fleet_managers).
CREATE TABLE IF NOT EXISTS zun.fleet_managers (
  manager_id   integer PRIMARY KEY,
  client_id    integer NOT NULL,
  manager_name text NULL,
  phone        text NULL,
  changed_at   timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.fleet_managers_ppr (
  client_id    integer NOT NULL,
  manager_id   integer NOT NULL,
  manager_name text NULL,
  phone        text NULL,
  changed_at   timestamp NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (client_id, manager_id)
);

CREATE OR REPLACE FUNCTION zun_export_out_pack.upd_fleet_manager(
  p_client_id integer, p_manager_id integer, p_manager_name text, p_phone text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.fleet_managers (manager_id, client_id, manager_name, phone)
  VALUES (p_manager_id, p_client_id, p_manager_name, p_phone)
  ON CONFLICT (manager_id) DO UPDATE
    SET client_id = EXCLUDED.client_id, manager_name = EXCLUDED.manager_name,
        phone = EXCLUDED.phone, changed_at = clock_timestamp();
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.del_fleet_manager(p_manager_id integer)
RETURNS void LANGUAGE sql AS $$
  DELETE FROM zun.fleet_managers WHERE manager_id = p_manager_id;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.upd_fleet_manager_ppr(
  p_client_id integer, p_manager_id integer, p_manager_name text, p_phone text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.fleet_managers_ppr (client_id, manager_id, manager_name, phone)
  VALUES (p_client_id, p_manager_id, p_manager_name, p_phone)
  ON CONFLICT (client_id, manager_id) DO UPDATE
    SET manager_name = EXCLUDED.manager_name, phone = EXCLUDED.phone, changed_at = clock_timestamp();
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.del_fleet_manager_ppr(p_client_id integer, p_manager_id integer)
RETURNS void LANGUAGE sql AS $$
  DELETE FROM zun.fleet_managers_ppr WHERE client_id = p_client_id AND manager_id = p_manager_id;
$$;

-- Contact phones of cards.
CREATE TABLE IF NOT EXISTS zun.card_details (
  card_number text PRIMARY KEY,
  client_id   integer NOT NULL,
  client_type integer NOT NULL,
  phone       text NULL,
  changed_at  timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE OR REPLACE FUNCTION zun_export_out_pack.upd_card_detail(
  p_client_id integer, p_client_type integer, p_card_number text, p_phone text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.card_details (card_number, client_id, client_type, phone)
  VALUES (p_card_number, p_client_id, p_client_type, p_phone)
  ON CONFLICT (card_number) DO UPDATE
    SET client_id = EXCLUDED.client_id, client_type = EXCLUDED.client_type,
        phone = EXCLUDED.phone, changed_at = clock_timestamp();
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.del_card_detail(
  p_client_id integer, p_client_type integer, p_card_number text)
RETURNS void LANGUAGE sql AS $$
  DELETE FROM zun.card_details
  WHERE card_number = p_card_number AND client_id = p_client_id AND client_type = p_client_type;
$$;

-- Card numbers of virtual-coupon cards reserved for clients. A number reserved already stays
-- with the client that has it.
CREATE TABLE IF NOT EXISTS zun.reserved_vc_cards (
  card_number text PRIMARY KEY,
  client_id   integer NOT NULL,
  client_type integer NOT NULL,
  reserved_at timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE OR REPLACE FUNCTION zun_export_out_pack.reserve_vc_card_to_client(
  p_client_id integer, p_client_type integer, p_card_number text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.reserved_vc_cards (card_number, client_id, client_type)
  VALUES (p_card_number, p_client_id, p_client_type)
  ON CONFLICT (card_number) DO NOTHING;
$$;
