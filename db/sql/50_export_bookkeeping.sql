-- Export bookkeeping: the send date of a package, the web side's confirmations of our packages
-- and its requests to hear about one again, and the list of packages the export sends again.
--   zun.export_repeat_settings       when an unconfirmed package is sent again, and how often
--   zun.package_confirmations        the web side's confirmation of each package it received
--   zun.package_status_requests      the web side asking for a package again
--   ADD_SEND_DATE_TO_PACKAGE         the export delivered a package (first time or again)
--   V_ZUN_PACKAGE_LIST_REPEATED      the packages to rebuild and deliver under their old ids
-- A package stays on the list until it has been delivered, and, once delivered, comes back when
-- the web side has not confirmed it in time or asks about it again. So a package whose delivery
-- failed is built again by a later cycle instead of being lost.

-- How many times a package has been delivered (the first delivery and every repetition).
ALTER TABLE zun.packages ADD COLUMN IF NOT EXISTS send_count integer NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS zun.export_repeat_settings (
  one_row boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  -- A delivered package that the web side has not confirmed after this long is sent again
  -- (and again after as long once more, since every delivery renews the send date).
  unconfirmed_after interval NOT NULL DEFAULT interval '1 day' CHECK (unconfirmed_after > interval '0'),
  -- After this many deliveries without a confirmation a package is no longer sent again on its
  -- own (the STATUS_REQUEST_LIST of every package keeps asking the web side about it); NULL:
  -- without limit. Packages never delivered and packages asked about are always sent.
  max_unconfirmed_sends integer NULL DEFAULT 5 CHECK (max_unconfirmed_sends IS NULL OR max_unconfirmed_sends > 0)
);
INSERT INTO zun.export_repeat_settings (one_row) VALUES (true) ON CONFLICT (one_row) DO NOTHING;

-- The web side's confirmations of the OC's packages (the import stores them; the package
-- control records read them too).
CREATE TABLE IF NOT EXISTS zun.package_confirmations (
  package_id       text PRIMARY KEY REFERENCES zun.packages ON DELETE CASCADE,
  datetime_receipt timestamp NULL,  -- when the web side received it, by its clock
  state            integer NOT NULL,
  confirmed_at     timestamp NOT NULL DEFAULT clock_timestamp()
);

-- The web side asking for one of the OC's packages again (the import stores them).
CREATE TABLE IF NOT EXISTS zun.package_status_requests (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  package_id   text NOT NULL,
  requested_at timestamp NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX IF NOT EXISTS package_status_requests_by_package
  ON zun.package_status_requests (package_id, requested_at);

-- The export delivered the package: the send date is the server's clock, so that it compares
-- with the confirmation deadline on one clock. An unknown id is an error: the caller logs it.
CREATE OR REPLACE FUNCTION zun_export_out_pack.add_send_date_to_package(p_package_id text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  UPDATE zun.packages
     SET send_date = clock_timestamp()::timestamp, send_count = send_count + 1
   WHERE package_id = p_package_id;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'Package % is not registered', p_package_id USING ERRCODE = 'P0002';
  END IF;
END;
$$;

-- Written so that its plan stays cheap on a database without statistics (a costly estimate
-- would have the server compile the query on every cycle).
CREATE OR REPLACE VIEW zun.v_zun_package_list_repeated AS
SELECT p.package_id,
       CASE
         WHEN p.send_date IS NULL THEN 'never delivered'
         WHEN q.last_request > p.send_date THEN 'asked about again'
         ELSE 'not confirmed'
       END AS reason,
       p.datetime_create,
       p.send_date,
       p.send_count
  FROM zun.packages p
  LEFT JOIN zun.package_confirmations c ON c.package_id = p.package_id
  LEFT JOIN LATERAL (SELECT max(r.requested_at) AS last_request
                       FROM zun.package_status_requests r
                      WHERE r.package_id = p.package_id) q ON true
 WHERE p.send_date IS NULL
    OR q.last_request > p.send_date
    OR (c.package_id IS NULL
        AND p.send_date <= localtimestamp - (SELECT unconfirmed_after FROM zun.export_repeat_settings)
        AND p.send_count < coalesce((SELECT max_unconfirmed_sends FROM zun.export_repeat_settings), 2147483647))
 ORDER BY p.entered_at, p.package_id;
