// Follows and referrals.
#include "economy/social.hpp"

#include "crypto.hpp"
#include "text.hpp"

namespace hoserush::server::fn {

Json Follow(Context& ctx, const Args& args) {
    std::string name = args.Text("name");
    if (name.empty() || name.size() > 200) return Answer("follow", false, "Unknown follow name.");
    bool recorded = false;
    // The result of AddFollow only chooses the wording of the answer; both cases answer with
    // success.
    ctx.Write([&](Tx& tx) { recorded = tx.AddFollow(ctx.player, name, ctx.now_ms); });
    // A follow made before is still a follow: the game has paid its reward either way.
    return Answer("follow", true, recorded ? "Followed." : "Already followed.");
}

// Redeems a code at most once per player. The checks and the grants share one Write, so a refusal
// leaves nothing granted, and the answer is built only after it returns.
Json RedeemReferral(Context& ctx, const Args& args) {
    const auto& economy = ctx.core.settings.economy;
    std::string code = args.Text("referralCode");
    std::string refusal;
    ItemRecord badge;
    ctx.Write([&](Tx& tx) {
        refusal.clear();
        // A referral code is simply the referrer's player id, which is why it can be compared with
        // the caller and looked up with FindPlayer.
        if (code == ctx.player) {
            refusal = "You cannot redeem your own referral code.";
            return;
        }
        auto referrer = tx.FindPlayer(code);
        if (!referrer) {
            refusal = "This referral code does not exist.";
            return;
        }
        auto self = tx.FindPlayer(ctx.player);
        // A caller with no player record gets the same refusal as one who has redeemed before.
        if (!self || self->referred_by) {
            refusal = "You have already redeemed a referral code.";
            return;
        }
        // Built inside the transaction because its annotation names the referrer: the display
        // name, or the id when none is set.
        badge = ItemRecord{Hex(RandomBytes(8), true),
                           economy.referral_badge,
                           "badge",
                           "Referral Badge",
                           referrer->display_name.value_or(referrer->id),
                           ctx.now_ms,
                           "main",
                           0};
        tx.GrantItem(ctx.player, badge);
        // This mark is what the referred_by check above finds next time; it must stay in the same
        // transaction as the badge and the reward.
        tx.SetReferredBy(ctx.player, referrer->id);
        if (economy.referral_reward > 0)
            tx.Post(ctx.player, kSats, economy.referral_reward, "referral reward", ctx.now_ms);
    });
    // The two outcomes differ in shape: an object with errorDetails on refusal, an array holding
    // the one badge on success.
    if (!refusal.empty()) return Json{{"errorDetails", refusal}};
    ctx.Log("referred by " + code + "; granted " + badge.item_id);
    return Json::array({ItemJson(badge)});
}

Json ItemJson(const ItemRecord& item) {
    return Json{{"item_id", item.item_id},
                {"item_instance_id", item.item_instance_id},
                {"item_class", item.item_class},
                {"display_name", item.display_name},
                {"annotation", item.annotation},
                {"purchase_date", FormatIsoUtc(item.purchase_ms / 1000)},
                {"catalog_version", item.catalog_version},
                {"unit_price", item.unit_price}};
}

}  // namespace hoserush::server::fn
