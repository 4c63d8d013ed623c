-- Schemas of the reference OC database.
--   zun                  tables and views of the OC (the session's search path, "Scheme")
--   zun_export_out_pack  the procedures the services call, always by qualified name
CREATE SCHEMA IF NOT EXISTS zun;
CREATE SCHEMA IF NOT EXISTS zun_export_out_pack;
