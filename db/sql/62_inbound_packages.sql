-- The web side's packages as the import takes them in (zun.inbound_packages of
-- 47_package_control.sql), and its two package-control requests: the confirmation of one of
-- the OC's packages (zun.package_confirmations) and the request to send one of them again
-- (zun.package_status_requests, which puts the package on v_zun_package_list_repeated).

-- The one form of a package id that two spellings of the same id share: a writer may send the
-- GUID in braces or not, in either case, with blanks around it. Ids are stored as sent; they
-- are compared, locked and kept unique in this form.
CREATE OR REPLACE FUNCTION zun.canonical_package_id(p_package_id text)
RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT upper(btrim(regexp_replace(btrim(p_package_id, E' \t\r\n'), '^\{(.*)\}$', '\1'), E' \t\r\n'));
$$;

CREATE UNIQUE INDEX IF NOT EXISTS inbound_packages_canonical_id
  ON zun.inbound_packages (zun.canonical_package_id(package_id));

-- Registers a received package, in a transaction of its own before its records. A package
-- received again counts the receipt and is confirmed to the web side once more.
CREATE OR REPLACE FUNCTION zun_export_out_pack.add_new_package(p_package_id text, p_datetime_create timestamp)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.inbound_packages AS i (package_id, datetime_create)
  VALUES (p_package_id, coalesce(p_datetime_create, localtimestamp))
  ON CONFLICT ((zun.canonical_package_id(package_id))) DO UPDATE
    SET last_receipt = clock_timestamp(), receipt_count = i.receipt_count + 1,
        datetime_create = EXCLUDED.datetime_create, confirm_in = NULL;
$$;

-- Marks a package imported, in the transaction of its records. A package whose registration
-- failed is registered here, so that its confirmation is not lost.
CREATE OR REPLACE FUNCTION zun_export_out_pack.set_status_imported(p_package_id text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.inbound_packages AS i (package_id, datetime_create, state)
  VALUES (p_package_id, localtimestamp, 1)
  ON CONFLICT ((zun.canonical_package_id(package_id))) DO UPDATE SET state = 1, confirm_in = NULL;
$$;

-- Confirmations the web side sent for packages the OC does not know: kept for the operator,
-- as a confirmation of a known package would be.
CREATE TABLE IF NOT EXISTS zun.unmatched_package_confirmations (
  id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  package_id       text NOT NULL,
  datetime_receipt timestamp NULL,
  state            integer NULL,
  received_at      timestamp NOT NULL DEFAULT clock_timestamp()
);

-- The web side received one of the OC's packages (and processed it with p_state).
CREATE OR REPLACE FUNCTION zun_export_out_pack.confirm_package(
  p_package_id text, p_datetime_receipt timestamp, p_state integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM zun.packages p WHERE p.package_id = p_package_id) THEN
    INSERT INTO zun.package_confirmations AS c (package_id, datetime_receipt, state)
    VALUES (p_package_id, p_datetime_receipt, coalesce(p_state, 0))
    ON CONFLICT (package_id) DO UPDATE
      SET datetime_receipt = EXCLUDED.datetime_receipt, state = EXCLUDED.state,
          confirmed_at = clock_timestamp();
  ELSE
    INSERT INTO zun.unmatched_package_confirmations (package_id, datetime_receipt, state)
    VALUES (p_package_id, p_datetime_receipt, p_state);
  END IF;
END;
$$;

-- The web side asks for one of the OC's packages again: the export rebuilds and sends it.
CREATE OR REPLACE FUNCTION zun_export_out_pack.status_package_request(p_package_id text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zun.package_status_requests (package_id) VALUES (p_package_id);
$$;
