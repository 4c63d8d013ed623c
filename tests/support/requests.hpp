// Test helpers for the inbound requests: a small OC the requests can name (services, clients
// of the four types, their cards, a purse, an online card, one package sent and confirmed, one card detail)
// and the first row of a query read on the session under test, so that checks see the
// uncommitted work of the package transaction. Header-only; the test's own thread.
#pragma once

#include <string>

#include "db/session.hpp"
#include "support/pg_fixture.hpp"

namespace zun::testing {

inline constexpr const char* kKnownOcPackage = "{11111111-2222-3333-4444-555555555555}";

// Client 1 is a firm and 2 a private person with fuel cards 782600000011 (purse of service 1,
// online card) and 782600000021 (with a card detail); 3 and 4 are loyalty clients, 3 with the
// loyalty card 964300000030. Services 1 and 2. Fleet manager 55 of client 1 (and, with PPR, of
// clients 1 and 2). Security code 1 is "1234" for client 1 (coupon limit 1000, none used) and
// "5678" for client 2 (limit exhausted). Coupon group G-OLD holds the issued coupons C1, C2.
inline void add_request_fixture(AdminConnection& admin) {
  admin.exec(R"(
    INSERT INTO zun.services (service_id, name) VALUES (1, 'Fuel 95'), (2, 'Diesel');
    INSERT INTO zun.clients (id, client_type, name)
      VALUES (1, 1, 'Firm One'), (2, 2, 'Ivan'), (3, 3, 'Loyal'), (4, 4, 'Loyal Firm');
    INSERT INTO zun.cards_oc (graph_num, client_id, state, holder)
      VALUES ('782600000011', 1, 0, 'OLD HOLDER'), ('782600000021', 2, 0, NULL);
    INSERT INTO zun.cards_lnr (graph_num, client_id, state) VALUES ('964300000030', 3, 0);
    INSERT INTO zun.purses (card_id, service_id, balance, quota)
      SELECT id, 1, 100, 50 FROM zun.cards_oc WHERE graph_num = '782600000011';
    INSERT INTO zun.onl_cards (onl_client, cardnum) VALUES ('ONL000001', '782600000011');
    INSERT INTO zun.packages (package_id, datetime_create, send_date, send_count, entered_at)
      VALUES ('{11111111-2222-3333-4444-555555555555}', '2026-03-01', '2026-03-01 00:05', 1, '2026-03-01');
    INSERT INTO zun.package_confirmations (package_id, datetime_receipt, state)
      VALUES ('{11111111-2222-3333-4444-555555555555}', '2026-03-01 00:10', 0);
    INSERT INTO zun.card_details (card_number, client_id, client_type, phone)
      VALUES ('782600000021', 2, 2, '+7 900 000-00-00');
    INSERT INTO zun.fleet_managers (manager_id, client_id, manager_name) VALUES (55, 1, 'Old');
    INSERT INTO zun.fleet_managers_ppr (client_id, manager_id, manager_name) VALUES (1, 55, 'Old'), (2, 55, 'Other');
    SELECT zun.set_security_code(1, 1, '1234');
    SELECT zun.set_security_code(2, 1, '5678');
    INSERT INTO zun.client_coupon_limits (client_id, coupon_limit, coupon_used) VALUES (1, 1000, 0), (2, 100, 100);
    INSERT INTO zun.coupons (vc_id, vc_group_id, vc_state_id, vc_number_view, date_create, price)
      VALUES ('C1', 'G-OLD', 1, '0001', '2026-03-01', 50), ('C2', 'G-OLD', 1, '0002', '2026-03-01', 50);
  )");
}

// The columns of the first row of `sql` run on `session`, joined by "|" (NULL as "-"), or
// "<no row>".
inline std::string first_row(db::Session& session, const std::string& sql) {
  db::RowSet rows = session.query(sql);
  if (!rows.next()) return "<no row>";
  std::string out;
  for (std::size_t i = 0; i < rows.columns().size(); ++i) {
    if (i > 0) out += '|';
    const db::Value& v = rows.value_at(i);
    out += v.is_null() ? "-" : v.as_string();
  }
  rows.close();
  return out;
}

}  // namespace zun::testing
