-- Change tracking for the package-bound export data, one mechanism for every type:
--   zun.packages          the packages the export created (id, creation time, send date)
--   zun.tracked_tables    one row per data type read by package id: the table that feeds it
--   zun.package_entries   the rows entered under a package, with their operation
-- Every tracked table has a changed_at column kept up to date by a trigger (and, optionally, a
-- soft-delete column). add_entries_to_package enters, under a new package id, every row of
-- every tracked table changed since the previous package was entered; the package-bound
-- procedures join their table to zun.package_entries for the id they are given.
-- A new data type only calls zun.register_tracked_table once.

CREATE TABLE IF NOT EXISTS zun.packages (
  package_id      text PRIMARY KEY CHECK (package_id <> ''),  -- GUID with braces, 38 characters
  datetime_create timestamp NOT NULL,  -- the exporter's creation time (its own clock)
  send_date       timestamp NULL,
  -- The server's clock when the entries were made: the boundary for the next package, so that
  -- the exporter's clock never decides what counts as changed.
  entered_at      timestamp NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE IF NOT EXISTS zun.tracked_tables (
  type_name      text PRIMARY KEY,  -- section name of the data type, e.g. 'POS_LIST'
  table_name     text NOT NULL,     -- in schema zun
  key_column     text NOT NULL DEFAULT 'id',  -- an integer key
  deleted_column text NULL          -- boolean soft-delete column: true enters operation 2
);

CREATE TABLE IF NOT EXISTS zun.package_entries (
  package_id text NOT NULL,
  type_name  text NOT NULL,
  row_id     bigint NOT NULL,
  operation  smallint NOT NULL CHECK (operation IN (1, 2)),  -- 1 insert/update, 2 delete
  PRIMARY KEY (package_id, type_name, row_id)
);
-- Entries are written only by add_entries_to_package, with the package it has just registered
-- and the type names of zun.tracked_tables. Per-row foreign-key checks there cost as much as
-- the insert itself on a package of a million rows, so the link to the package is kept by a
-- trigger instead (databases loaded before drop their old constraints here).
ALTER TABLE zun.package_entries DROP CONSTRAINT IF EXISTS package_entries_package_id_fkey;
ALTER TABLE zun.package_entries DROP CONSTRAINT IF EXISTS package_entries_type_name_fkey;

CREATE OR REPLACE FUNCTION zun.drop_package_entries() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM zun.package_entries WHERE package_id = OLD.package_id;
  RETURN OLD;
END;
$$;
CREATE OR REPLACE TRIGGER packages_drop_entries AFTER DELETE ON zun.packages
  FOR EACH ROW EXECUTE FUNCTION zun.drop_package_entries();

-- Stamps changed_at on insert and on every update that changes something else.
CREATE OR REPLACE FUNCTION zun.track_changed_at() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND (to_jsonb(NEW) - 'changed_at') = (to_jsonb(OLD) - 'changed_at') THEN
    NEW.changed_at := OLD.changed_at;
  ELSE
    NEW.changed_at := clock_timestamp();
  END IF;
  RETURN NEW;
END;
$$;

-- Registers (or re-registers) the table that feeds a package-bound data type: the registration
-- row, the changed_at trigger and an index on changed_at. The table must have a changed_at
-- timestamp column.
CREATE OR REPLACE FUNCTION zun.register_tracked_table(
  p_type_name text, p_table_name text, p_key_column text DEFAULT 'id',
  p_deleted_column text DEFAULT NULL)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.tracked_tables (type_name, table_name, key_column, deleted_column)
  VALUES (p_type_name, p_table_name, p_key_column, p_deleted_column)
  ON CONFLICT (type_name) DO UPDATE
    SET table_name = EXCLUDED.table_name, key_column = EXCLUDED.key_column,
        deleted_column = EXCLUDED.deleted_column;
  EXECUTE format('DROP TRIGGER IF EXISTS zun_track_changes ON zun.%I', p_table_name);
  EXECUTE format('CREATE TRIGGER zun_track_changes BEFORE INSERT OR UPDATE ON zun.%I '
                 'FOR EACH ROW EXECUTE FUNCTION zun.track_changed_at()', p_table_name);
  EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON zun.%I (changed_at)',
                 p_table_name || '_changed_at', p_table_name);
END;
$$;

-- Registers a new package and enters under it every tracked row changed since the previous
-- package was entered (all rows for the first package). A package id that exists already is an
-- error, so entries are never mixed between packages.
CREATE OR REPLACE FUNCTION zun_export_out_pack.add_entries_to_package(
  p_package_id text, p_datetime_create timestamp)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_since timestamp;
  v_until timestamp;
  t zun.tracked_tables%ROWTYPE;
BEGIN
  -- One package at a time, so that the boundaries of consecutive packages meet exactly.
  LOCK TABLE zun.packages IN SHARE ROW EXCLUSIVE MODE;
  SELECT max(entered_at) INTO v_since FROM zun.packages;
  -- A row changed by a transaction still in progress carries a change time from before its
  -- commit, and this package cannot see it yet: were the boundary after that time, the next
  -- package would take only later changes and the row would never be sent. So the boundary
  -- stays before the start of every transaction in progress on this database (those whose
  -- activity this session may read: its own role's, or all with pg_read_all_stats), and such
  -- rows go into a later package. It never goes back behind the previous package's.
  SELECT least(clock_timestamp(), min(a.xact_start) - interval '1 microsecond')::timestamp INTO v_until
  FROM pg_stat_activity a
  WHERE a.datname = current_database() AND a.pid <> pg_backend_pid()
    AND a.backend_type = 'client backend' AND a.xact_start IS NOT NULL;
  v_until := greatest(v_until, v_since);
  INSERT INTO zun.packages (package_id, datetime_create, entered_at)
  VALUES (p_package_id, p_datetime_create, v_until);
  FOR t IN SELECT * FROM zun.tracked_tables ORDER BY type_name LOOP
    EXECUTE format(
      'INSERT INTO zun.package_entries (package_id, type_name, row_id, operation) '
      'SELECT $1, $2, %I, CASE WHEN %s THEN 2 ELSE 1 END FROM zun.%I '
      'WHERE ($3::timestamp IS NULL OR changed_at > $3) AND changed_at <= $4',
      t.key_column,
      CASE WHEN t.deleted_column IS NULL THEN 'false' ELSE format('%I', t.deleted_column) END,
      t.table_name)
    USING p_package_id, t.type_name, v_since, v_until;
  END LOOP;
END;
$$;
