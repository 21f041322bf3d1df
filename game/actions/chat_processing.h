// A conversation on screen: chat_processing_c takes the dialog trees an
// actor offers (or one given tree), runs copies of them, lets automatic
// nodes advance by themselves, offers the player every running dialog's
// enabled answers on the "chat" form, carries out the chosen answer (quest
// changes, actions, a jump to another node or dialog), keeps once-only
// nodes and answers from coming back, and tells the logic units when the
// conversation starts and ends. It is the form's processor and the
// game UI's tag-text source "cht" (the speaker's name and face).
#pragma once

#include "game/actions/action_ui.h"
#include "game/core/core_delayed_code.h"
#include "game/core/form_processing.h"
#include "game/core/game_ui_port.h"
#include "game/core/info_container.h"
#include "game/scenario/chat.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class actor_c;
class logic_unit_c;
struct la_execute_params_s;

class chat_processing_c final : public form_custom_processing_c,
                                public interface_info_container_c {
public:
    // What carrying out an answer led to.
    enum exec_result_e : std::int32_t {
        kExecContinue = 0,    // the conversation goes on
        kExecFailedJump = 1,  // nothing left to show: the form closes
        kExecEnded = 2,
        kExecNoAnswer = 3,
        kExecReturned = 4,    // the return stack came back (settling restarts)
    };
    // What settling left.
    enum settle_result_e : std::int32_t { kSettleRemain = 0, kSettleNone = 1, kSettleEnded = 2 };
    // Automatic steps and jumps one settling may take before the dialog in
    // hand is dropped: automatic nodes leading to each other never settle.
    static constexpr std::uint32_t kMaxAutomaticSteps = 256;
    // Ids the switched-dialogs record holds at most.
    static constexpr std::size_t kMaxSwitched = 256;

    // A running copy of a dialog tree: the tree (its current node set), and
    // whether it comes back through "$bod" (keep).
    struct running_chat_s {
        chat_c tree;
        bool keep = false;
    };
    using running_t = std::shared_ptr<running_chat_s>;

    // Chooses answer j of running dialog i when the player clicks it.
    class chat_listener_c final : public gui_listener_c, public servlib::hook_target_c {
    public:
        chat_listener_c(chat_processing_c* processor, std::int32_t dialog, std::int32_t answer);
        // Chooses the answer; false (the entry stays).
        bool answer() override;
        std::int32_t dialog() const { return dialog_; }
        std::int32_t answer_index() const { return answer_; }

    private:
        servlib::hook_s processor_;
        std::int32_t dialog_;
        std::int32_t answer_;
    };

    // An actor's dialogs: the unit's ".ehero" hero's actor (unless
    // take_unit_actor), else the unit's enabled actor number actor_index.
    chat_processing_c(bool take_unit_actor, const la_execute_params_s& params, logic_unit_c* unit,
                      std::uint32_t actor_index, std::uint8_t display);
    // One dialog, at the named node (empty: the tree's start node).
    chat_processing_c(const la_execute_params_s& params, logic_unit_c* unit, std::uint32_t dialog,
                      const char* start, std::uint8_t display);
    ~chat_processing_c() override;

    // ---- the form's processor ---------------------------------------------------------
    // Attaches the form and shows the conversation (or ends at once when an
    // end came before the form); the hero stops walking.
    void start(game_form_c& form) override;
    // close_destroyed announces the end to the units and drops the form's
    // reference; always true.
    bool on_close(close_reason_e reason) override;
    form_custom_processing_c* link(game_form_c*) override {
        add_ref();
        return this;
    }

    // ---- the tag-text source ----------------------------------------------------------
    // "name": the label of the speaking actor's name.
    servlib::storage_wstr_t text(const char* tag) override;
    // "_face": the speaking actor's name; else "unknown_picture.png".
    std::string picture(const char* tag) override;

    // ---- the conversation -------------------------------------------------------------
    // Carries out answer j of the running dialog (at an automatic node the
    // first enabled answer, else j when not negative).
    std::int32_t exec_answer_actions(const running_t& dialog, std::int32_t answer);
    // The player chose answer j of running dialog i: dialog i alone goes on.
    void choose_answer(std::int32_t dialog, std::int32_t answer);
    // Whether answer j of the running dialog may be offered now.
    bool answer_enabled(const running_chat_s& dialog, std::int32_t answer) const;
    // Advances automatic nodes and drops dialogs with nothing to show.
    std::int32_t settle_chats();
    // Builds the form's lines.
    void show();
    // Drops one use; at the last the form closes and the chat-end callback
    // runs.
    void chat_release();
    void set_executed_callback(void (*callback)());

    // The close key: when answer j of dialog i leads to "$eod" the listener
    // becomes the preselected answer (kept only when that answer does
    // something); answers whether it leads to "$eod".
    bool preselect_end_answer(chat_listener_c& listener);
    // Runs and forgets the preselected answer; false when there was none.
    bool run_preselected();
    bool has_preselected() const { return preselected_.target != nullptr; }

    const std::vector<running_t>& running() const { return running_; }
    const std::vector<running_t>& return_stack() const { return stack_; }
    std::uint32_t actor() const { return actor_; }
    std::int32_t uses() const { return uses_; }
    bool ready() const { return ready_; }
    bool autosave_requested() const { return autosave_; }
    std::uint8_t display_option() const { return display_; }
    // The key of a node ("<id>.<node>.*") or an answer ("<id>.<node>.<j>").
    static std::string node_key(std::uint32_t dialog, const char* node);
    static std::string answer_key(std::uint32_t dialog, const char* node, std::int32_t answer);

private:
    // Runs an answer whose actions must wait for the conversation to be
    // taken down, at the core's next deferred tick.
    class ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya final : public core_delayed_code_c {
    public:
        ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya(running_t dialog, chat_answer_c* answer,
                                                               logic_unit_c* unit, std::uint32_t quest,
                                                               chat_processing_c* processor);
        ~ne_otkladivay_na_zavtra_to_chto_mozhno_sdelat_segodnya() override;
        void run() override;
        void on_timer_removed() override { delete this; }

    private:
        running_t dialog_;
        chat_answer_c* answer_;
        servlib::hook_s unit_;
        std::uint32_t quest_;
        chat_processing_c* processor_;
    };

    void init_fields(const la_execute_params_s& params, logic_unit_c* unit, std::uint8_t display);
    void announce_start();
    running_t make_running(const chat_c& tree, std::uint32_t actor) const;
    void restart_at_start(running_chat_s& dialog) const;
    logic_unit_c* unit() const { return unit_.get<logic_unit_c>(); }
    game_form_c* form() const { return form_.get<game_form_c>(); }
    bool node_available(const running_chat_s& dialog, const chat_snap_c* node) const;
    void record_shown(const running_chat_s& dialog, const chat_snap_c& node);
    bool key_used(const std::string& key) const;
    void use_key(const std::string& key);
    bool unit_key_set(const std::string& key, bool nonzero_only) const;
    void store_unit_key(const std::string& key);
    // The first enabled answer of the current node, or -1.
    std::int32_t first_enabled_answer(const running_chat_s& dialog) const;
    // Carries out the answer itself (keys, quest, actions or the deferred run).
    std::int32_t exec_current_answer(const running_t& dialog, std::int32_t answer, chat_answer_c** chosen);
    void drop_running(std::size_t index);
    void register_quest_info(std::uint32_t quest) const;
    void capture_thumbnails() const;
    // Asks the form to close; without one the end waits for start.
    void end_conversation();
    const actor_c* speaking_actor() const;

    void (*callback_)() = nullptr;
    servlib::hook_s form_;
    std::vector<running_t> running_;
    std::vector<running_t> stack_;
    servlib::hook_s unit_;
    std::uint32_t actor_ = 0;
    std::int32_t uses_ = 1;
    action_item_context_t item_;
    std::map<std::uint32_t, std::u16string> lines_;  // dialog id -> line; 0: shared
    std::vector<std::string> used_keys_;
    bool first_settling_ = true;
    bool settling_ = false;
    bool end_requested_ = false;
    bool autosave_ = false;
    std::uint8_t display_ = 0;
    bool ready_ = false;
    std::vector<std::uint32_t> switched_;
    servlib::hook_s preselected_;
};
