-- Package control between the two ends:
--   zun.inbound_packages        the web side's packages the OC received (the import registers
--                               them and marks them imported); the export confirms each one
--   zun.package_confirmations   the web side's confirmations of the OC's own packages (the
--                               import stores them); a sent package without one is asked about
-- with the two export procedures, the receiving side's recorders and the demo area.

CREATE TABLE IF NOT EXISTS zun.inbound_packages (
  package_id      text PRIMARY KEY CHECK (package_id <> ''),
  datetime_create timestamp NOT NULL,  -- the web side's creation time
  first_receipt   timestamp NOT NULL DEFAULT clock_timestamp(),
  last_receipt    timestamp NOT NULL DEFAULT clock_timestamp(),
  receipt_count   integer NOT NULL DEFAULT 1 CHECK (receipt_count > 0),
  state           integer NOT NULL DEFAULT 0,  -- 0 received, 1 imported
  -- The OC package that carries the confirmation. NULL, or a package that was never sent: the
  -- confirmation is still due. Setting it NULL (the web side asked again) sends it once more.
  confirm_in      text NULL REFERENCES zun.packages ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS zun.package_confirmations (
  package_id       text PRIMARY KEY REFERENCES zun.packages ON DELETE CASCADE,
  datetime_receipt timestamp NULL,  -- when the web side received it, by its clock
  state            integer NOT NULL,
  confirmed_at     timestamp NOT NULL DEFAULT clock_timestamp()
);

-- The confirmations still due. They are given to the newest package that has not been sent
-- yet (the one being built), so a package that is built but never sent leaves them due for the
-- next one; with no such package they are listed and stay due.
CREATE OR REPLACE FUNCTION zun_export_out_pack.p_get_package_confirm_list()
RETURNS TABLE (package_id text, datetime_last_receipt timestamp, count_receipt integer, state integer)
LANGUAGE plpgsql AS $$
DECLARE
  v_current text;
BEGIN
  SELECT p.package_id INTO v_current
  FROM zun.packages p
  WHERE p.send_date IS NULL
  ORDER BY p.entered_at DESC
  LIMIT 1;

  IF v_current IS NOT NULL THEN
    UPDATE zun.inbound_packages i SET confirm_in = v_current
    WHERE i.confirm_in IS DISTINCT FROM v_current
      AND NOT EXISTS (SELECT 1 FROM zun.packages s
                      WHERE s.package_id = i.confirm_in AND s.send_date IS NOT NULL);
  END IF;

  RETURN QUERY
    SELECT i.package_id, i.last_receipt, i.receipt_count, i.state
    FROM zun.inbound_packages i
    WHERE NOT EXISTS (SELECT 1 FROM zun.packages s
                      WHERE s.package_id = i.confirm_in AND s.send_date IS NOT NULL)
    ORDER BY i.first_receipt, i.package_id;
END;
$$;

-- The OC's packages that were sent and that the web side has not confirmed, oldest first.
CREATE OR REPLACE FUNCTION zun_export_out_pack.get_unconfirmed_packages()
RETURNS TABLE (package_id text)
LANGUAGE sql STABLE AS $$
  SELECT p.package_id
  FROM zun.packages p
  WHERE p.send_date IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM zun.package_confirmations c WHERE c.package_id = p.package_id)
  ORDER BY p.send_date, p.package_id;
$$;

DO $$ BEGIN
  PERFORM zun_exp_utils.define_recorder('confirm_package', ARRAY[
    'p_package_id text', 'p_datetime_receipt timestamp', 'p_state integer']);
  -- The emitent may come as a text identifier or as a number: text takes both.
  PERFORM zun_exp_utils.define_recorder('status_package_request', ARRAY[
    'p_package_id text', 'p_emitent_id_web text']);
END $$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('package_control', 47)
ON CONFLICT (area) DO NOTHING;

-- 3 * scale received web packages (imported or not, some received twice), and 2 * scale OC
-- packages sent long ago, every other one confirmed by the web side. The sent packages carry
-- an early entry time so that the next package still enters every row changed since.
CREATE OR REPLACE FUNCTION zun_demo.generate_package_control(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.inbound_packages (package_id, datetime_create, first_receipt, last_receipt,
                                    receipt_count, state)
  SELECT zun_demo.guid_of('web_package', n), timestamp '2026-11-01 06:00' + n * interval '1 hour',
         timestamp '2026-11-01 06:05' + n * interval '1 hour',
         timestamp '2026-11-01 06:05' + n * interval '1 hour' + (n % 2) * interval '3 hours',
         1 + n % 2, CASE WHEN n % 3 = 0 THEN 0 ELSE 1 END
  FROM generate_series(1, 3 * scale) AS n
  ON CONFLICT (package_id) DO NOTHING;

  INSERT INTO zun.packages (package_id, datetime_create, send_date, entered_at)
  SELECT zun_demo.guid_of('oc_package', n), timestamp '2000-01-01 00:00' + n * interval '1 minute',
         timestamp '2000-01-01 00:01' + n * interval '1 minute',
         timestamp '2000-01-01 00:00' + n * interval '1 minute'
  FROM generate_series(1, 2 * scale) AS n
  ON CONFLICT (package_id) DO NOTHING;

  INSERT INTO zun.package_confirmations (package_id, datetime_receipt, state)
  SELECT zun_demo.guid_of('oc_package', n), timestamp '2000-01-01 01:00' + n * interval '1 minute', 1
  FROM generate_series(2, 2 * scale, 2) AS n
  ON CONFLICT (package_id) DO NOTHING;
END;
$$;
