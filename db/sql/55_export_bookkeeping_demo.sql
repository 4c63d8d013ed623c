-- Demo history of the export: four packages of the past week, one for each way a package is
-- or is not sent again. Each holds the first three rows of every tracked table, so a rebuilt
-- package has something in each of its package-bound sections. Runs after every data area.
--   {DE3A0000-0000-4000-8000-000000000001}  delivered and confirmed: not sent again
--   {DE3A0000-0000-4000-8000-000000000002}  delivered, never confirmed: sent again
--   {DE3A0000-0000-4000-8000-000000000003}  registered, never delivered: sent again
--   {DE3A0000-0000-4000-8000-000000000004}  delivered, confirmed, then asked about: sent again
-- Their times lie before any data the other areas generate, so the next real package still
-- enters every row changed since.

INSERT INTO zun_demo.areas (area, run_order) VALUES ('export_bookkeeping', 900)
ON CONFLICT (area) DO NOTHING;

CREATE OR REPLACE FUNCTION zun_demo.generate_export_bookkeeping(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_base timestamp := date_trunc('day', localtimestamp) - interval '8 days';
  t zun.tracked_tables%ROWTYPE;
  v_id text;
BEGIN
  IF EXISTS (SELECT 1 FROM zun.packages WHERE package_id LIKE '{DE3A0000-%') THEN
    RETURN;  -- the history is made once, whatever the scale
  END IF;
  INSERT INTO zun.packages (package_id, datetime_create, send_date, entered_at, send_count) VALUES
    ('{DE3A0000-0000-4000-8000-000000000001}', v_base + interval '9 hours',
     v_base + interval '9 hours 1 minute', v_base + interval '9 hours', 1),
    ('{DE3A0000-0000-4000-8000-000000000002}', v_base + interval '1 day 9 hours',
     v_base + interval '1 day 9 hours 1 minute', v_base + interval '1 day 9 hours', 1),
    ('{DE3A0000-0000-4000-8000-000000000003}', v_base + interval '2 days 9 hours',
     NULL, v_base + interval '2 days 9 hours', 0),
    ('{DE3A0000-0000-4000-8000-000000000004}', v_base + interval '3 days 9 hours',
     v_base + interval '3 days 9 hours 1 minute', v_base + interval '3 days 9 hours', 1);
  INSERT INTO zun.package_confirmations (package_id, datetime_receipt, state, confirmed_at) VALUES
    ('{DE3A0000-0000-4000-8000-000000000001}', v_base + interval '9 hours 5 minutes', 1,
     v_base + interval '10 hours'),
    ('{DE3A0000-0000-4000-8000-000000000004}', v_base + interval '3 days 9 hours 5 minutes', 1,
     v_base + interval '3 days 10 hours')
  ON CONFLICT (package_id) DO NOTHING;
  INSERT INTO zun.package_status_requests (package_id, requested_at)
  VALUES ('{DE3A0000-0000-4000-8000-000000000004}', v_base + interval '4 days 12 hours');

  FOR v_id IN SELECT package_id FROM zun.packages WHERE package_id LIKE '{DE3A0000-%' LOOP
    FOR t IN SELECT * FROM zun.tracked_tables ORDER BY type_name LOOP
      EXECUTE format(
        'INSERT INTO zun.package_entries (package_id, type_name, row_id, operation) '
        'SELECT $1, $2, %I, 1 FROM zun.%I ORDER BY %I LIMIT 3 ON CONFLICT DO NOTHING',
        t.key_column, t.table_name, t.key_column)
      USING v_id, t.type_name;
    END LOOP;
  END LOOP;
END;
$$;
