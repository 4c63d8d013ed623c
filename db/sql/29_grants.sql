-- Rights of the services' login role, when the psql variable app_role names one (it must
-- exist). Default privileges extend the same rights to objects that later files (and later
-- reloads) create in these schemas.

\if :{?app_role}
  SELECT :'app_role' <> '' AS zun_grant_app_role \gset
\else
  \set zun_grant_app_role false
\endif

\if :zun_grant_app_role
GRANT USAGE ON SCHEMA zun, zun_export_out_pack TO :"app_role";
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA zun, zun_export_out_pack TO :"app_role";
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA zun, zun_export_out_pack TO :"app_role";
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA zun, zun_export_out_pack TO :"app_role";
ALTER DEFAULT PRIVILEGES IN SCHEMA zun, zun_export_out_pack
  GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO :"app_role";
ALTER DEFAULT PRIVILEGES IN SCHEMA zun, zun_export_out_pack
  GRANT USAGE, SELECT ON SEQUENCES TO :"app_role";
ALTER DEFAULT PRIVILEGES IN SCHEMA zun, zun_export_out_pack
  GRANT EXECUTE ON FUNCTIONS TO :"app_role";
\endif
