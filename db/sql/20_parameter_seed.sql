-- A working set of every exchange parameter of both services, for the demo and the tests.
-- Rows are only added when missing, so values an operator has changed survive a reload; the
-- descriptions are refreshed. psql variables (load.sh sets them):
--   demo_dir       folder under which the exchange folders lie (default /tmp/zun-demo)
--   computer_name  the computer the services may run on (load.sh passes this machine's name)

\if :{?demo_dir}
\else
  \set demo_dir /tmp/zun-demo
\endif
\if :{?computer_name}
\else
  \set computer_name localhost
\endif

INSERT INTO zun.zun_params (param_name, param_value, description)
SELECT k, v, d FROM (VALUES
  -- export service
  ('SOURCE_DATA',           '0', 'Data exported: 0 all, 1 OC, 2 Lnr'),
  ('CLIENT_TYPE_EXPORT',    '0', 'Clients exported: 0 all, 1 firms, 2 private persons'),
  ('TYPE_PRICE_SCHEMES',    '0', 'Required; not used by the services'),
  ('FolderSharing',         :'demo_dir' || '/sharing_out', 'Folder packages are copied into when not mailed ("Sharing": beside the program)'),
  ('Interval',              '60', 'Export interval, in the unit of RepeatEveryTimeHMS'),
  ('FolderExport',          :'demo_dir' || '/export', 'Work folder of the export service'),
  ('TypeChange',            '0', '1: packages are mailed; otherwise copied into FolderSharing'),
  ('TimeOutCount',          '30', 'Required integer; not used by the services'),
  ('RepeatEveryTimeHMS',    '0', 'Unit of Interval: 0 seconds, 1 minutes, 2 hours'),
  ('ScheduleType',          '0', '0: export every Interval; otherwise at the times of TimeList'),
  ('IsAutoStart',           '1', '1: export right after the service starts'),
  ('TimeList',              '08:00;20:00', 'Times of day of the schedule, separated by ";"'),
  ('SMTPUseAuthentication', '1', '1: the SMTP client authenticates'),
  ('SMTPPort',              '465', 'SMTP port'),
  ('SMTPServer',            'localhost', 'SMTP server'),
  ('SMTPLogin',             zun.xor_scramble('oc-demo'), 'SMTP user (scrambled)'),
  ('SMTPPass',              zun.xor_scramble('demo-smtp'), 'SMTP password (scrambled)'),
  ('SMTPSender',            'zun-oc@localhost', 'Sender address of package letters'),
  ('SMTPGet',               'zun-web@localhost', 'Recipient address of package letters'),
  ('SAVE_TO_BACKUP',        '1', '1: keep copied packages in the folder "Back" instead of deleting them'),
  ('EnableExportEncrypt',   '0', '1: encrypt outgoing packages with ExportPublicKey'),
  ('SMTPSsl',               '1', '1: SMTP over TLS'),
  ('ExportPublicKey',       '', 'The web side''s RSA public key as hex text'),
  ('PC_SRV_NAME_OC_OUT',    :'computer_name', 'Computer on which the export service may run'),
  ('ExportPPR',             '0', '1: only the record kinds of the PPR variant'),
  -- import service
  ('CIntervalOCInSrvc',     '60000', 'Milliseconds between two checks of the mailbox'),
  ('FolderSharingOCIn',     :'demo_dir' || '/sharing_in', 'Shared folder watched for incoming packages'),
  ('CFolderOCImport',       :'demo_dir' || '/import', 'Work folder of the import service'),
  ('Pop3EnableOCIn',        '0', '1: packages are also fetched from a POP3 mailbox'),
  ('POP3Port',              '995', 'POP3 port'),
  ('POP3Server',            'localhost', 'POP3 server'),
  ('POP3Login',             zun.xor_scramble('oc-demo'), 'POP3 user (scrambled)'),
  ('POP3Pass',              zun.xor_scramble('demo-pop3'), 'POP3 password (scrambled)'),
  ('EnableImportEncrypt',   '0', '1: incoming packages are encrypted ".dat" files'),
  ('POP3Ssl',               '1', '1: POP3 over TLS'),
  ('PC_SRV_NAME_OC_IN',     :'computer_name', 'Computer on which the import service may run')
) AS seed (k, v, d)
ON CONFLICT (param_name) DO UPDATE SET description = EXCLUDED.description;
