#pragma once
// What "RedeemReferral" answers: a refusal is an object whose `errorDetails` is shown to the
// player; a redemption is the list of granted items.
#include <string>
#include <vector>

#include "backend/json_fields.hpp"

namespace hr {

// One granted item as the answer describes it; nothing reads these fields.
struct MyArray {
    std::string PlayerId, ItemId, ItemInstanceId, ItemClass, PurchaseDate, Annotation,
        CatalogVersion, DisplayName;
    bool Result = false;
    int64_t UnitPrice = 0;
    template <class F>
    void Fields(F& field) {
        field("player_id", PlayerId);
        field("result", Result);
        field("item_id", ItemId);
        field("item_instance_id", ItemInstanceId);
        field("item_class", ItemClass);
        field("purchase_date", PurchaseDate);
        field("annotation", Annotation);
        field("catalog_version", CatalogVersion);
        field("display_name", DisplayName);
        field("unit_price", UnitPrice);
    }
};

struct Response {
    std::vector<hr::MyArray> MyArray;
    std::string errorDetails;
    template <class F>
    void Fields(F& field) {
        field("MyArray", MyArray);
        field("errorDetails", errorDetails);
    }
};

}  // namespace hr
