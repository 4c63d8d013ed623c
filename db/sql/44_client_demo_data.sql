-- Demo area 'clients': 20 * scale clients of the four types in turn (n = 1, 2, ...: type
-- 1 + (n - 1) % 4), with accounts, fuel and loyalty cards, purses and Mifare tags. Every export
-- type of these tables has rows at scale 1, and the rows cover what the records must get right:
-- NULL columns of every kind, -1 values of the loyalty side, a deleted account, card and purse,
-- Cyrillic, accented Latin letters and XML special characters in names.
-- Idempotent like every area: rows are added only when missing.

CREATE OR REPLACE FUNCTION zun_demo.generate_clients(scale integer)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO zun.clients (
    id, client_type, name, name_for_report, e_mail, phone, in_black_list,
    sl_al_debtor_sign, sl_in_debtor_sign, ml_al_debtor_sign, ml_in_debtor_sign,
    wl_al_debtor_sign, wl_in_debtor_sign, onl_client_id,
    inn, kpp, address, fact_address, account, bank_name, corr_account, bik, fax,
    consignee_id, buyer_firm_id, contract_date, contract_num, director_fio, director_post,
    controller_fio, warrant_number, warrant_date, manager_email, client_tarif,
    holder, birth, sex, trn_count, web_registered)
  SELECT n, t,
         CASE t WHEN 1 THEN CASE WHEN n % 3 = 0 THEN 'ООО «Транспорт & Логистика <' || n || '>»'
                                 WHEN n % 3 = 1 THEN 'ООО «Автобаза №' || n || '»'
                                 ELSE 'Café Société ' || n END
                WHEN 2 THEN 'Иванов Иван ' || n
                WHEN 3 THEN 'Петрова Анна ' || n
                ELSE 'АО "Лояльность-' || n || '"' END,
         CASE WHEN n % 5 = 0 THEN NULL ELSE 'Клиент ' || n END,
         CASE WHEN n % 6 = 0 THEN NULL ELSE 'client' || n || '@example.ru' END,
         CASE WHEN n % 7 = 0 THEN NULL ELSE '+7 900 ' || lpad(n::text, 7, '0') END,
         (n % 11 = 0)::integer,
         n % 2, (n / 2) % 2, (n / 3) % 2, CASE WHEN n % 4 = 0 THEN NULL ELSE 1 END,
         CASE WHEN t IN (1, 2) THEN n % 2 END, CASE WHEN t IN (1, 2) THEN 0 END,
         CASE WHEN t IN (1, 2) AND n % 3 <> 0 THEN 'ONL-' || n END,
         CASE WHEN t = 1 THEN '77' || lpad(n::text, 8, '0') END,
         CASE WHEN t = 1 THEN '770101001' END,
         'г. Москва, ул. Тестовая, д. ' || n,
         CASE WHEN t = 1 THEN 'г. Москва, проезд Складской, д. ' || n END,
         CASE WHEN t = 1 THEN '40702810' || lpad(n::text, 12, '0') END,
         CASE WHEN t = 1 THEN 'ПАО «Банк & Ко»' END,
         CASE WHEN t = 1 THEN '30101810400000000225' END,
         CASE WHEN t = 1 THEN '044525225' END,
         CASE WHEN t IN (1, 4) THEN '+7 495 ' || lpad(n::text, 7, '0') END,
         CASE WHEN t = 1 THEN 500 + n END,
         CASE WHEN t = 1 THEN 700 + n END,
         CASE WHEN t = 1 AND n % 9 <> 0 THEN timestamp '2025-01-15 10:30:00' + n * interval '1 day' END,
         CASE WHEN t = 1 THEN 'Д-' || n || '/2025' END,
         CASE WHEN t = 1 THEN 'Сидоров Пётр Ильич' END,
         CASE WHEN t = 1 THEN 'Генеральный директор' END,
         CASE WHEN t = 1 THEN 'Кузнецова Ольга' END,
         CASE WHEN t = 1 AND n % 2 = 1 THEN 'Дов-' || n END,
         CASE WHEN t = 1 AND n % 2 = 1 THEN timestamp '2025-02-01' + n * interval '1 day' END,
         CASE WHEN t = 1 THEN 'manager' || n || '@example.ru' END,
         CASE WHEN t IN (1, 2) AND n % 3 <> 2 THEN 1 + n % 3 END,
         CASE WHEN n % 5 = 0 THEN NULL
              WHEN t IN (2, 3) THEN 'IVAN PETROV ' || n
              ELSE 'Водитель ' || n END,
         CASE WHEN t IN (2, 3) AND n % 10 <> 6 THEN date '1970-01-01' + n * 97 END,
         CASE WHEN t IN (2, 3) AND n % 10 <> 7 THEN CASE WHEN n % 2 = 0 THEN 'M' ELSE 'F' END END,
         (n * 3) % 50,
         n % 10 NOT IN (1, 2, 3, 4)
  FROM generate_series(1, 20 * scale) AS n, LATERAL (SELECT 1 + (n - 1) % 4 AS t) AS ty
  ON CONFLICT (id) DO NOTHING;

  -- Accounts of the fuel-card clients, two services each (firms also a money account).
  INSERT INTO zun.accounts (client_id, service_id, balance, dl_inform_barrier, dl_alarm_barrier,
                            ml_inform_barrier, ml_alarm_barrier, time_credit, overdraft,
                            limit_overdraft, vc_sum, is_deleted)
  SELECT c.id, s,
         round(((c.id * 37.25 + s * 11.5) % 5000) - 500, 2),
         CASE WHEN c.id % 4 = 0 THEN NULL ELSE 100.5 * s END,
         CASE WHEN c.id % 4 = 0 THEN NULL ELSE 50.25 * s END,
         CASE WHEN c.id % 3 = 0 THEN NULL ELSE 3000 + s END,
         CASE WHEN c.id % 3 = 0 THEN NULL ELSE 1500.75 END,
         CASE WHEN c.id % 2 = 0 THEN NULL ELSE 0.5 END,
         CASE WHEN c.client_type = 1 THEN 10000 ELSE 0 END,
         CASE WHEN c.client_type = 1 THEN 25000.01 END,
         CASE WHEN s = 6 THEN 12.34 END,
         c.id % 20 = 5 AND s = 2
  FROM zun.clients c, generate_series(1, 6) AS s
  WHERE c.client_type IN (1, 2) AND c.id <= 20 * scale
    AND (s IN (1, 2) OR (s = 6 AND c.client_type = 1))
  ON CONFLICT (client_id, service_id) DO NOTHING;

  -- Two fuel cards per fuel-card client.
  INSERT INTO zun.cards_oc (graph_num, client_id, state, holder, bonus_exists, bonus_size,
                            bonus_quota, max_consumption, petroltank, is_vc_card, is_deleted)
  SELECT '7826' || lpad(c.id::text, 8, '0') || k, c.id, (c.id + k) % 3, c.holder,
         c.id % 2,
         CASE WHEN c.id % 2 = 1 THEN round(c.id * 0.75, 2) END,
         CASE WHEN c.id % 2 = 1 THEN 1000 + k END,
         CASE c.id % 5 WHEN 0 THEN NULL WHEN 1 THEN 0.5 WHEN 2 THEN 120 WHEN 3 THEN 45.25 ELSE 1234.5 END,
         CASE (c.id + k) % 4 WHEN 0 THEN NULL WHEN 1 THEN 60 WHEN 2 THEN 0.5 ELSE 400 END,
         (c.id + k) % 2,
         c.id % 20 = 6 AND k = 2
  FROM zun.clients c, generate_series(1, 2) AS k
  WHERE c.client_type IN (1, 2) AND c.id <= 20 * scale
  ON CONFLICT (graph_num) DO NOTHING;

  -- One loyalty card per loyalty client.
  INSERT INTO zun.cards_lnr (graph_num, client_id, state, holder, lnr_type, current_bonus,
                             max_bonus, old_bonus, discont_percent, expiry_date, ad_bonus,
                             ad_begin_of_period)
  SELECT '9643' || lpad(c.id::text, 8, '0') || '0', c.id, c.id % 2, c.holder,
         CASE c.id % 20 WHEN 7 THEN -1 WHEN 8 THEN NULL ELSE 1 + c.id % 3 END,
         CASE WHEN c.id % 20 = 12 THEN -1 ELSE round(c.id * 12.34, 2) END,
         5000,
         CASE WHEN c.id % 2 = 0 THEN NULL ELSE round(c.id * 2.5, 2) END,
         CASE c.id % 5 WHEN 0 THEN NULL WHEN 1 THEN 2.5 WHEN 2 THEN 0.5 WHEN 3 THEN 10 ELSE 7.25 END,
         CASE WHEN c.id % 20 = 11 THEN NULL ELSE timestamp '2027-12-31 23:59:59' END,
         CASE WHEN c.id % 3 = 0 THEN NULL ELSE round(c.id * 0.1, 2) END,
         CASE WHEN c.id % 3 = 0 THEN NULL ELSE timestamp '2026-01-01' + c.id * interval '1 hour' END
  FROM zun.clients c
  WHERE c.client_type IN (3, 4) AND c.id <= 20 * scale
  ON CONFLICT (graph_num) DO NOTHING;

  -- A purse for fuel and one for diesel on every fuel card.
  INSERT INTO zun.purses (card_id, service_id, balance, balance_quota, quota, quota_type,
                          quota_kind, schema_num, is_deleted)
  SELECT k.id, s,
         round((k.id * 13.5 + s) % 900, 2),
         CASE WHEN k.id % 3 = 0 THEN NULL ELSE 200.25 END,
         CASE WHEN k.id % 3 = 0 THEN NULL ELSE 300 END,
         CASE WHEN k.id % 3 = 0 THEN NULL ELSE 1 + k.id % 2 END,
         CASE WHEN k.id % 3 = 0 THEN NULL ELSE 2 END,
         CASE WHEN k.id % 4 = 0 THEN NULL ELSE 1 END,
         k.client_id % 20 = 9 AND right(k.graph_num, 1) = '1' AND s = 3
  FROM zun.cards_oc k, unnest(ARRAY[1, 3]) AS s
  WHERE k.client_id <= 20 * scale
  ON CONFLICT (card_id, service_id) DO NOTHING;

  -- Mifare tags on the first card of every third fuel-card client, and on some firms.
  INSERT INTO zun.mifare_tags (client_id, card_id, mifare_num, serial_num, days, time_from,
                               time_to, petroltank, vehicle_name, vehicle_number)
  SELECT k.client_id, k.id, 'MC' || lpad(k.client_id::text, 8, '0'),
         '04A1' || upper(to_hex(k.client_id * 7919)),
         CASE WHEN k.client_id % 2 = 0 THEN '1111111' ELSE '1111100' END,
         480, 1200,
         CASE WHEN k.client_id % 2 = 0 THEN NULL ELSE 60 END,
         CASE WHEN k.client_id % 2 = 0 THEN 'Škoda Octavia' ELSE 'КамАЗ 5490 «Север»' END,
         'А' || lpad(k.client_id::text, 3, '0') || 'ВС77'
  FROM zun.cards_oc k
  WHERE k.client_id % 3 = 1 AND right(k.graph_num, 1) = '1' AND k.client_id <= 20 * scale
  ON CONFLICT (mifare_num) DO NOTHING;

  INSERT INTO zun.mifare_tags (client_id, card_id, mifare_num, serial_num, days, time_from,
                               time_to, petroltank, vehicle_name, vehicle_number)
  SELECT c.id, NULL, 'ML' || lpad(c.id::text, 8, '0'), NULL, '0000011', 0, 1439, 300,
         'Volvo FH & прицеп', NULL
  FROM zun.clients c
  WHERE c.client_type IN (1, 4) AND c.id % 3 = 0 AND c.id <= 20 * scale
  ON CONFLICT (mifare_num) DO NOTHING;
END;
$$;

INSERT INTO zun_demo.areas (area, run_order) VALUES ('clients', 44)
ON CONFLICT (area) DO NOTHING;
