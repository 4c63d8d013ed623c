-- Keeps a received package from being applied twice. The import calls this first inside the
-- transaction of the package's records: it holds the package id's lock until that transaction
-- ends (a second importer of the same id waits, then sees it imported) and answers 1 when the
-- package is already marked imported, 0 otherwise. A package sent again under a new id is a
-- new package; the same id written otherwise (braces, case, blanks) is not.
CREATE OR REPLACE FUNCTION zun_export_out_pack.begin_package_import(p_package_id text)
RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_advisory_xact_lock(
    hashtextextended('zun.inbound_packages:' || coalesce(zun.canonical_package_id(p_package_id), ''), 0));
  RETURN coalesce((SELECT 1 FROM zun.inbound_packages i
                   WHERE zun.canonical_package_id(i.package_id) = zun.canonical_package_id(p_package_id)
                     AND i.state = 1), 0);
END;
$$;
