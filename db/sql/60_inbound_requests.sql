-- Requests the web side files for its clients, as the OC takes them in: recharges, debits,
-- card-limit changes, online card limits, card blocks, holder changes and client states.
-- The import applies each request through one procedure here, inside the package's
-- transaction; the procedures commit nothing.
--
-- Like a real OC the database answers every request with a result instead of failing the
-- package: a request that names a client, card or service the OC does not know is still
-- recorded, refused (request state 3) with a cancel cause from zun.request_cancel_causes, and
-- the export reports it back through the result sections (46_request_results.sql), because
-- the result tables are tracked. Only a block request for a loyalty client is answered with
-- -1, which the import treats as an error of the whole package.
--
-- Request states of the result tables: 1 accepted (waiting for the OC's operator),
-- 2 carried out, 3 refused. A request id the OC already holds (a package received twice) is
-- not applied again.
--
-- Card states of the OC (cards_oc.state, cards_lnr.state): 0 active, 1 not yet issued,
-- 2 blocked.

CREATE TABLE IF NOT EXISTS zun.request_cancel_causes (
  cancel_cause_id integer PRIMARY KEY,
  description     text NOT NULL
);
INSERT INTO zun.request_cancel_causes (cancel_cause_id, description) VALUES
  (1, 'unknown client, or a client of another type'),
  (2, 'unknown card, or a card of another client'),
  (3, 'unknown service'),
  (4, 'amount not positive'),
  (5, 'unknown limit type'),
  (6, 'no purse or account of the card for the service')
ON CONFLICT (cancel_cause_id) DO UPDATE SET description = EXCLUDED.description;

-- What the web side asked for, beside the outcome columns of 46_request_results.sql.
ALTER TABLE zun.recharge_requests
  ADD COLUMN IF NOT EXISTS client_id integer NULL,
  ADD COLUMN IF NOT EXISTS client_type integer NULL,
  ADD COLUMN IF NOT EXISTS card_number text NULL,
  ADD COLUMN IF NOT EXISTS amount numeric(18, 4) NULL,
  ADD COLUMN IF NOT EXISTS service_id integer NULL,
  ADD COLUMN IF NOT EXISTS date_of timestamp NULL;

ALTER TABLE zun.debit_requests
  ADD COLUMN IF NOT EXISTS client_id integer NULL,
  ADD COLUMN IF NOT EXISTS client_type integer NULL,
  ADD COLUMN IF NOT EXISTS card_number text NULL,
  ADD COLUMN IF NOT EXISTS amount numeric(18, 4) NULL,
  ADD COLUMN IF NOT EXISTS service_id integer NULL,
  ADD COLUMN IF NOT EXISTS date_of timestamp NULL;

ALTER TABLE zun.limit_change_requests
  ADD COLUMN IF NOT EXISTS client_id integer NULL,
  ADD COLUMN IF NOT EXISTS client_type integer NULL,
  ADD COLUMN IF NOT EXISTS card_number text NULL,
  ADD COLUMN IF NOT EXISTS service_id integer NULL,
  ADD COLUMN IF NOT EXISTS amount numeric(18, 4) NULL,
  ADD COLUMN IF NOT EXISTS date_of timestamp NULL,
  -- the limit as it stood when the client filed the request
  ADD COLUMN IF NOT EXISTS current_limit numeric(18, 4) NULL,
  ADD COLUMN IF NOT EXISTS current_type integer NULL,
  ADD COLUMN IF NOT EXISTS current_kind integer NULL,
  ADD COLUMN IF NOT EXISTS current_services text NULL;

ALTER TABLE zun.onl_limit_card_requests
  ADD COLUMN IF NOT EXISTS client_id integer NULL,
  ADD COLUMN IF NOT EXISTS client_type integer NULL,
  ADD COLUMN IF NOT EXISTS card_number text NULL,
  ADD COLUMN IF NOT EXISTS daily_limit numeric(18, 2) NULL,
  ADD COLUMN IF NOT EXISTS weekly_limit numeric(18, 2) NULL,
  ADD COLUMN IF NOT EXISTS monthly_limit numeric(18, 2) NULL,
  ADD COLUMN IF NOT EXISTS limit_type integer NULL,  -- the OC's period type 0, 1 or 2
  ADD COLUMN IF NOT EXISTS service_id integer NULL,
  ADD COLUMN IF NOT EXISTS date_of timestamp NULL,
  ADD COLUMN IF NOT EXISTS is_ind_limit integer NULL;

-- Requests to block a card. result: 1 blocked, 0 not blocked (card unknown to the OC, or not
-- the client's).
CREATE TABLE IF NOT EXISTS zun.lost_card_requests (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id   integer NOT NULL UNIQUE,
  client_id    integer NOT NULL,
  client_type  integer NOT NULL,
  card_number  text NOT NULL,
  date_create  timestamp NULL,
  lost_comment text NULL,
  request_type integer NULL,
  send_state   integer NOT NULL DEFAULT 0,
  result       integer NOT NULL,
  received_at  timestamp NOT NULL DEFAULT clock_timestamp()
);

-- Requests to change the holder name of a card. applied: whether the card was found.
CREATE TABLE IF NOT EXISTS zun.holder_change_requests (
  id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id  integer NOT NULL UNIQUE,
  client_id   integer NOT NULL,
  client_type integer NOT NULL,
  card_number text NOT NULL,
  date_create timestamp NULL,
  holder_name text NULL,
  send_state  integer NOT NULL DEFAULT 0,
  applied     boolean NOT NULL,
  received_at timestamp NOT NULL DEFAULT clock_timestamp()
);

-- The state of a client as the web side sets it (0 until it does).
ALTER TABLE zun.clients ADD COLUMN IF NOT EXISTS state integer NOT NULL DEFAULT 0;

-- Every change of a client's state the web side asked for. applied: whether the client was
-- found.
CREATE TABLE IF NOT EXISTS zun.client_state_requests (
  id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id   integer NOT NULL,
  client_type integer NOT NULL,
  new_state   integer NOT NULL,
  applied     boolean NOT NULL,
  received_at timestamp NOT NULL DEFAULT clock_timestamp()
);

-- True when the OC holds the client with that type.
CREATE OR REPLACE FUNCTION zun.client_known(p_client_id integer, p_client_type integer)
RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM zun.clients c WHERE c.id = p_client_id AND c.client_type = p_client_type);
$$;

-- True when the card (fuel or loyalty, not deleted) belongs to the client.
CREATE OR REPLACE FUNCTION zun.card_of_client(p_card_number text, p_client_id integer)
RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM zun.cards_oc k
                 WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted)
      OR EXISTS (SELECT 1 FROM zun.cards_lnr k
                 WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted);
$$;

-- The cancel cause of a money request (recharge, debit), NULL when it can be accepted. An
-- empty card number is a request for the client's account.
CREATE OR REPLACE FUNCTION zun.money_request_cause(
  p_client_id integer, p_client_type integer, p_card_number text, p_amount numeric,
  p_service_id integer)
RETURNS integer LANGUAGE sql STABLE AS $$
  SELECT CASE
    WHEN NOT zun.client_known(p_client_id, p_client_type) THEN 1
    WHEN coalesce(p_card_number, '') <> '' AND NOT zun.card_of_client(p_card_number, p_client_id) THEN 2
    WHEN NOT EXISTS (SELECT 1 FROM zun.services s WHERE s.service_id = p_service_id) THEN 3
    WHEN p_amount IS NULL OR p_amount <= 0 THEN 4
  END;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_dr_request(
  p_dr_request_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_amount numeric, p_service_id integer, p_date_of timestamp)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_cause integer := zun.money_request_cause(p_client_id, p_client_type, p_card_number, p_amount, p_service_id);
BEGIN
  INSERT INTO zun.recharge_requests (request_id, request_state_id, cancel_cause_id, date_of_answer,
                                     client_id, client_type, card_number, amount, service_id, date_of)
  VALUES (p_dr_request_id, CASE WHEN v_cause IS NULL THEN 1 ELSE 3 END, v_cause,
          clock_timestamp()::timestamp, p_client_id, p_client_type, p_card_number, p_amount,
          p_service_id, p_date_of)
  ON CONFLICT (request_id) DO NOTHING;
END;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_dd_request(
  p_dd_request_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_amount numeric, p_service_id integer, p_date_of timestamp)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_cause integer := zun.money_request_cause(p_client_id, p_client_type, p_card_number, p_amount, p_service_id);
BEGIN
  INSERT INTO zun.debit_requests (request_id, request_state_id, cancel_cause_id, date_of_answer,
                                  client_id, client_type, card_number, amount, service_id, date_of)
  VALUES (p_dd_request_id, CASE WHEN v_cause IS NULL THEN 1 ELSE 3 END, v_cause,
          clock_timestamp()::timestamp, p_client_id, p_client_type, p_card_number, p_amount,
          p_service_id, p_date_of)
  ON CONFLICT (request_id) DO NOTHING;
END;
$$;

-- A change of a fuel card's limit for one service: the purse's quota takes the new amount
-- from p_date_begin on, and the request is reported as carried out.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_oil_request(
  p_oil_request_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_service_id integer, p_amount numeric, p_date_begin timestamp, p_date_of timestamp,
  p_current_limit numeric, p_current_type integer, p_current_kind integer, p_current_services text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_purse bigint;
  v_cause integer;
  v_now   timestamp := clock_timestamp()::timestamp;
BEGIN
  IF EXISTS (SELECT 1 FROM zun.limit_change_requests r WHERE r.request_id = p_oil_request_id) THEN
    RETURN;
  END IF;
  SELECT p.id INTO v_purse
  FROM zun.purses p JOIN zun.cards_oc k ON k.id = p.card_id
  WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted
    AND p.service_id = p_service_id AND NOT p.is_deleted;
  v_cause := CASE
    WHEN NOT zun.client_known(p_client_id, p_client_type) THEN 1
    WHEN NOT zun.card_of_client(p_card_number, p_client_id) THEN 2
    WHEN NOT EXISTS (SELECT 1 FROM zun.services s WHERE s.service_id = p_service_id) THEN 3
    WHEN p_amount IS NULL OR p_amount < 0 THEN 4
    WHEN v_purse IS NULL THEN 6
  END;
  IF v_cause IS NULL THEN
    UPDATE zun.purses SET quota = p_amount WHERE id = v_purse;
  END IF;
  INSERT INTO zun.limit_change_requests (
    request_id, request_state_id, cancel_cause_id, cancel_cause_text, date_begin, date_of_answer,
    client_id, client_type, card_number, service_id, amount, date_of, current_limit, current_type,
    current_kind, current_services)
  VALUES (p_oil_request_id, CASE WHEN v_cause IS NULL THEN 2 ELSE 3 END, v_cause,
          (SELECT c.description FROM zun.request_cancel_causes c WHERE c.cancel_cause_id = v_cause),
          CASE WHEN v_cause IS NULL THEN p_date_begin END, v_now, p_client_id, p_client_type,
          p_card_number, p_service_id, p_amount, p_date_of, p_current_limit, p_current_type,
          p_current_kind, p_current_services);
END;
$$;

-- The online limits of a card (kind 0, the period type the import converted): the card's
-- limit row for the service is set, and the request is reported as carried out.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_onl_limit_card_request(
  p_request_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_daily_limit numeric, p_weekly_limit numeric, p_monthly_limit numeric, p_limit_type integer,
  p_service_id integer, p_date_of timestamp, p_is_ind_limit integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_cause integer;
BEGIN
  IF EXISTS (SELECT 1 FROM zun.onl_limit_card_requests r WHERE r.request_id = p_request_id) THEN
    RETURN;
  END IF;
  v_cause := CASE
    WHEN NOT zun.client_known(p_client_id, p_client_type) THEN 1
    WHEN NOT zun.card_of_client(p_card_number, p_client_id)
         OR NOT EXISTS (SELECT 1 FROM zun.onl_cards o WHERE o.cardnum = p_card_number AND NOT o.is_deleted) THEN 2
    WHEN NOT EXISTS (SELECT 1 FROM zun.services s WHERE s.service_id = p_service_id) THEN 3
    WHEN p_limit_type IS NULL OR p_limit_type NOT BETWEEN 0 AND 2 THEN 5
  END;
  IF v_cause IS NULL THEN
    INSERT INTO zun.onl_card_limits AS l (card_num, kind_limit, limit_type, services_id, daily_limit,
                                          weekly_limit, monthly_limit, active, ind_limit, is_deleted)
    VALUES (p_card_number, 0, p_limit_type, p_service_id, p_daily_limit, p_weekly_limit,
            p_monthly_limit, 1, coalesce(p_is_ind_limit, 0), false)
    ON CONFLICT (card_num, kind_limit, limit_type, services_id) DO UPDATE
      SET daily_limit = EXCLUDED.daily_limit, weekly_limit = EXCLUDED.weekly_limit,
          monthly_limit = EXCLUDED.monthly_limit, active = 1, ind_limit = EXCLUDED.ind_limit,
          is_deleted = false;
  END IF;
  INSERT INTO zun.onl_limit_card_requests (
    request_id, request_state_id, cancel_cause_id, date_of_answer, client_id, client_type,
    card_number, daily_limit, weekly_limit, monthly_limit, limit_type, service_id, date_of, is_ind_limit)
  VALUES (p_request_id, CASE WHEN v_cause IS NULL THEN 2 ELSE 3 END, v_cause,
          clock_timestamp()::timestamp, p_client_id, p_client_type, p_card_number, p_daily_limit,
          p_weekly_limit, p_monthly_limit, p_limit_type, p_service_id, p_date_of, p_is_ind_limit);
END;
$$;

-- Blocks a card of the client. Loyalty clients (types 3 and 4) hold no fuel cards and cannot
-- have a card blocked this way: -1, and nothing is recorded (the import fails the package).
-- Otherwise the request is recorded with 1 when the card was blocked, 0 when the OC does not
-- know the card as the client's.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_lost_card_request(
  p_lost_card_req_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_date_create timestamp, p_lost_comment text, p_request_type integer, p_send_state integer,
  OUT p_result integer)
LANGUAGE plpgsql AS $$
BEGIN
  IF zun.client_is_lnr(p_client_type) THEN
    p_result := -1;
    RETURN;
  END IF;
  SELECT r.result INTO p_result FROM zun.lost_card_requests r WHERE r.request_id = p_lost_card_req_id;
  IF FOUND THEN
    RETURN;
  END IF;
  UPDATE zun.cards_oc k SET state = 2
  WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted
    AND zun.client_known(p_client_id, p_client_type);
  p_result := CASE WHEN FOUND THEN 1 ELSE 0 END;
  INSERT INTO zun.lost_card_requests (request_id, client_id, client_type, card_number, date_create,
                                      lost_comment, request_type, send_state, result)
  VALUES (p_lost_card_req_id, p_client_id, p_client_type, p_card_number, p_date_create,
          p_lost_comment, p_request_type, coalesce(p_send_state, 0), p_result);
END;
$$;

-- Sets the holder name of the client's card (fuel or loyalty); the card sections carry it back.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_ch_holder_request(
  p_ch_card_holder_req_id integer, p_client_id integer, p_client_type integer, p_card_number text,
  p_date_create timestamp, p_card_holder_name text, p_send_state integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_applied boolean := false;
BEGIN
  IF EXISTS (SELECT 1 FROM zun.holder_change_requests r WHERE r.request_id = p_ch_card_holder_req_id) THEN
    RETURN;
  END IF;
  IF zun.client_known(p_client_id, p_client_type) THEN
    UPDATE zun.cards_oc k SET holder = p_card_holder_name
    WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted;
    v_applied := FOUND;
    UPDATE zun.cards_lnr k SET holder = p_card_holder_name
    WHERE k.graph_num = p_card_number AND k.client_id = p_client_id AND NOT k.is_deleted;
    v_applied := v_applied OR FOUND;
  END IF;
  INSERT INTO zun.holder_change_requests (request_id, client_id, client_type, card_number,
                                          date_create, holder_name, send_state, applied)
  VALUES (p_ch_card_holder_req_id, p_client_id, p_client_type, p_card_number, p_date_create,
          p_card_holder_name, coalesce(p_send_state, 0), v_applied);
END;
$$;

CREATE OR REPLACE FUNCTION zun_export_out_pack.p_set_client_state(
  p_client_id integer, p_client_type integer, p_new_state integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_applied boolean;
BEGIN
  UPDATE zun.clients c SET state = p_new_state
  WHERE c.id = p_client_id AND c.client_type = p_client_type;
  v_applied := FOUND;
  INSERT INTO zun.client_state_requests (client_id, client_type, new_state, applied)
  VALUES (p_client_id, p_client_type, p_new_state, v_applied);
END;
$$;
