-- Status rows of the services: heartbeats, warnings and fatal errors.

CREATE TABLE IF NOT EXISTS zun.service_log (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  logged_at    timestamp NOT NULL,
  service_name text,
  status       text,
  message      text
);
CREATE INDEX IF NOT EXISTS service_log_by_service ON zun.service_log (service_name, logged_at);

-- The wall-clock time, not the transaction's start: a row may be written inside a long
-- transaction of another worker that shares the session.
CREATE OR REPLACE FUNCTION zun_export_out_pack.add_log_msg_to_db(
  p_service_name text, p_status text, p_message text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.service_log (logged_at, service_name, status, message)
  VALUES (clock_timestamp()::timestamp, p_service_name, p_status, p_message);
$$;
