// The Frame_* console commands of frame description scripts. Each acts on
// the frames module's frame under construction and its current object; a
// property command outside an object, or a kind's command on an object of
// another kind, does nothing.
#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/frames/frame_particle.h"
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/frames/frame_util.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cstring>

namespace frame_commands_impl {

using Action = void (*)(const ConsoleArgs_c& args);

// Wraps a plain function as a console command, so one class serves the whole kCommands table. The
// functions keep no state of their own: what one command leaves for the next is held in the frames
// module, as building_frame and current_object.
class FrameCommand_c final : public ConsoleCommand_c {
public:
    FrameCommand_c(const char* name, const char* signature, const char* help, Action action)
        : ConsoleCommand_c(name, signature), action_(action) {
        // Set in the body because description_ belongs to the base class, whose constructor is
        // given only the name and signature.
        description_ = help;
    }
    // The bool is left as the caller set it; an action has no way to report failure and at most
    // prints a warning.
    void Execute(const ConsoleArgs_c& args, bool&) override { action_(args); }

private:
    Action action_;
};

// Looked up afresh on each call and dereferenced at once, so the module must exist before a script
// command runs. Nothing here holds on to an old module.
ModuleFrames_c& module() { return *ModuleFrames_c::get(); }
// Null between objects: before the first begin, after an end, and after an object was dropped.
// Handlers test for it before touching a property.
FrameObject_c* current() { return module().current_object; }

template <class T>
T* current_as() {
    // A dynamic_cast of null is null, so a single test in the handler covers both no current
    // object and one of another kind. Kinds derived from T are accepted too.
    return dynamic_cast<T*>(current());
}

// A missing or null argument becomes an empty string, so handlers can pass the result on without a
// null check. The text still belongs to the argument list.
const char* text_arg(const ConsoleArgs_c& args, int i) {
    const char* s = i < args.GetCount() ? args.GetString(i) : nullptr;
    return s != nullptr ? s : "";
}

// A missing argument counts as 0, so a short script line is still carried out, with zeros for the
// values it leaves out.
float num(const ConsoleArgs_c& args, int i) { return i < args.GetCount() ? args.GetFloat(i) : 0.0f; }
std::int32_t inum(const ConsoleArgs_c& args, int i) { return i < args.GetCount() ? args.GetInt(i) : 0; }

// alpha << 24 | red << 16 | green << 8 | blue, the colours modulo 256.
std::uint32_t pack(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a) {
    // The colours are masked so that a value out of range cannot spill into its neighbour: 300
    // becomes 44. Alpha needs no mask, as the shift by 24 pushes its higher bits out. 255, 128, 0
    // with alpha 255 gives 0xFFFF8000.
    return static_cast<std::uint32_t>(a) << 24 | (static_cast<std::uint32_t>(r) & 0xFFu) << 16 |
           (static_cast<std::uint32_t>(g) & 0xFFu) << 8 | (static_cast<std::uint32_t>(b) & 0xFFu);
}


// An object the script leaves without a frame to go to is deleted, with a
// warning naming the script.
void drop_stranded(const char* why) {
    ModuleFrames_c& m = module();
    if (m.current_object == nullptr) return;
    // The warning comes before the delete because it reads the name from the object.
    Warning("Frame script [%s]: object [%s] %s; it is dropped", m.building_script, m.current_object->name(), why);
    delete m.current_object;
    // Cleared so that later property commands find no object instead of a deleted one.
    m.current_object = nullptr;
}

// The new object becomes current but is not yet in the frame; property commands fill it in until
// Frame_Object_End or Frame_Template_End hands it over. An object still open from before is
// dropped first, even when there is no frame to build.
void object_begin(const ConsoleArgs_c& args) {
    drop_stranded("was never ended");
    if (module().building_frame == nullptr) {
        Warning("Frame script [%s]: Frame_Object_Begin outside a frame", module().building_script);
        return;
    }
    char kind[256];
    // The limit is one less than the array, which leaves room for a terminating zero.
    frame_copy_cut(kind, 255, text_arg(args, 0));
    // Should the factory return null, no object is current and the property commands that follow
    // do nothing.
    module().current_object = object_factory()(kind);
}

// Hands the current object to the frame being built. Without a frame it stays current, and the
// next begin, template insert or Frame_End drops it with a warning.
void object_end(const ConsoleArgs_c&) {
    ModuleFrames_c& m = module();
    FrameObject_c* o = m.current_object;
    if (o == nullptr || m.building_frame == nullptr) return;
    // From here on drop_stranded must not see the object: if it stayed current, the next begin
    // would delete it while the frame still holds it.
    m.current_object = nullptr;
    m.building_frame->add_object(o, false);
    o->apply_settings();
    o->on_described();
}

// Does the same handover as object_end, but calls on_described before apply_settings. Keep the two
// orders apart when changing either function.
void template_end(const ConsoleArgs_c&) {
    ModuleFrames_c& m = module();
    FrameObject_c* o = m.current_object;
    if (o == nullptr || m.building_frame == nullptr) return;
    m.current_object = nullptr;
    m.building_frame->add_object(o, false);
    o->on_described();
    o->apply_settings();
}

// Builds the template file in a temporary frame, takes its head object out and makes that the
// current object of the outer frame's script. Property commands after the insert therefore change
// the template's values, and an end command then adds the object to the outer frame.
void template_insert(const ConsoleArgs_c& args) {
    ModuleFrames_c& m = module();
    drop_stranded("was never ended");
    // Remembered here because the template's own commands work on the same module fields, and a
    // Frame_End among them sets building_frame to null.
    Frame_c* const outer = m.building_frame;
    if (outer == nullptr) return;
    const char* file = text_arg(args, 0);
    FrameObject_c* made = nullptr;
    {
        // The inner block ends the temporary frame's life before the outer frame is put back. Only
        // the head object is taken out; whatever else the template described stays with the
        // temporary.
        Frame_c temporary(file, true);
        made = temporary.head();
        // Detached while the temporary still exists, so that the object is no longer part of that
        // frame when it is destroyed.
        if (made != nullptr) temporary.detach_object(made);
    }
    // Put back before the null test, so a template without objects still leaves the outer script
    // with its frame.
    m.building_frame = outer;
    if (made == nullptr) return;  // the template described no object
    made->set_template(file);
    m.current_object = made;
}

void object_name(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) o->set_name(text_arg(a, 0));
}
void object_tooltip(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) o->set_tooltip(text_arg(a, 0));
}
void object_position(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) {
        o->x = num(a, 0);
        o->y = num(a, 1);
        // The script gives two corners, the object keeps a corner and a size: 10 20 110 70 becomes
        // x 10, y 20, w 100, h 50.
        o->w = num(a, 2) - num(a, 0);
        o->h = num(a, 3) - num(a, 1);
    }
}
void object_color(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) {
        o->set_colour(pack(inum(a, 0), inum(a, 1), inum(a, 2), inum(a, 3)));
        // Alpha is passed twice: cut to eight bits inside the packed colour, and here as the whole
        // number from the script.
        o->set_alpha(inum(a, 3));
    }
}
void object_picture(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FramePicture_c>()) p->set_texture(text_arg(a, 0));
}
void object_over_picture(const ConsoleArgs_c& a) {
    if (auto* b = current_as<FrameButton_c>()) b->over_picture().set_texture(text_arg(a, 0));
}
void object_texcoords(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FramePicture_c>()) p->set_texcoords(num(a, 0), num(a, 1), num(a, 2), num(a, 3));
}
void object_tex_overcoords(const ConsoleArgs_c& a) {
    if (auto* b = current_as<FrameButton_c>())
        b->over_picture().set_texcoords(num(a, 0), num(a, 1), num(a, 2), num(a, 3));
}
void object_blend(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) {
        // The three values are stored one higher than the script writes them: 0 1 5 becomes 1 2 6,
        // and a missing argument is stored as 1.
        o->blend_op = inum(a, 0) + 1;
        o->blend_src = inum(a, 1) + 1;
        o->blend_dst = inum(a, 2) + 1;
    }
}
void picture_scroll(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameScrollingPicture_c>()) p->set_speed(num(a, 0), num(a, 1));
}
void picture_tile(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameTiledPicture_c>()) p->set_tile(num(a, 0), num(a, 1), num(a, 2), num(a, 3));
}
void picture_texsize(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameTiledPicture_c>()) p->set_texture_size(num(a, 0), num(a, 1));
}
void picture_adjust(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FramePicture_c>()) {
        // The first pair of numbers is the vertical adjustment and the second pair the horizontal
        // one.
        p->set_adjust_vertical(num(a, 0), num(a, 1));
        p->set_adjust_horizontal(num(a, 2), num(a, 3));
    }
}
void picture_add_texcoords(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameMultiPicture_c>()) {
        // Arguments 0 to 3 are the coordinates, 4 is the texture and 5 the name of the set; any
        // left out arrive as 0 or empty text.
        FrameTexCoordSet_s set;
        for (int i = 0; i < 4; ++i) set.coords[i] = num(a, i);
        frame_copy_cut(set.texture, 63, text_arg(a, 4));
        frame_copy_cut(set.name, 31, text_arg(a, 5));
        p->add_set(set);
    }
}
void picture_set_texcoords(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameMultiPicture_c>()) p->select_set(inum(a, 0));
}
void video_cycled(const ConsoleArgs_c& a) {
    if (auto* v = current_as<FrameVideo_c>()) v->set_looping(inum(a, 0) != 0);
}
void time_activation(const ConsoleArgs_c& a) {
    // The setter takes both times, so the other one is read back and passed in again. That lets a
    // script give the two time commands in either order, or only one of them.
    if (FrameObject_c* o = current()) o->set_fade_times(num(a, 0), o->deactivation_time());
}
void time_deactivation(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) o->set_fade_times(o->activation_time(), num(a, 0));
}
void slider_limits(const ConsoleArgs_c& a) {
    // The third argument is a switch, where any whole number but 0 counts as true; the range comes
    // after it.
    if (auto* s = current_as<FrameSlider_c>()) s->set_limits(num(a, 0), num(a, 1), inum(a, 2) != 0, num(a, 3));
}
void slider_btn(const ConsoleArgs_c& a) {
    if (auto* s = current_as<FrameSlider_c>()) s->set_knob_size(num(a, 0), num(a, 1));
}
void editor_flags(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) o->editor_flags = static_cast<std::uint32_t>(inum(a, 0));
}
void object_flags(const ConsoleArgs_c& a) {
    if (FrameObject_c* o = current()) {
        // All bits are cleared first, so the script's number replaces the flags instead of adding
        // to them: 5 followed by a command with 2 leaves 2. Flags set earlier, by a template for
        // instance, must be repeated to survive.
        o->set_flags(~0u, false);
        o->set_flags(static_cast<std::uint32_t>(inum(a, 0)), true);
    }
}
void picture_angle(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FramePicture_c>()) p->set_angle(num(a, 0), inum(a, 1) != 0);
}
void picture_rot_offset(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FramePicture_c>()) p->set_rotation_offset(inum(a, 0) != 0, num(a, 1), num(a, 2));
}
// ---- meshes ----
void mesh_params(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) {
        m->set_mesh(text_arg(a, 0));
        m->set_animation(text_arg(a, 1), 1);
        m->set_rotation(num(a, 2), num(a, 3), num(a, 4));
    }
}
void mesh_projection(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_projection(num(a, 0), num(a, 1), num(a, 2), inum(a, 3));
}
void mesh_light(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_light_direction(num(a, 0), num(a, 1), num(a, 2));
}
void mesh_ambient(const ConsoleArgs_c& a) {
    // Ambient light has no alpha argument, so the top byte is 0: 64 64 64 gives 0x00404040.
    if (auto* m = current_as<FrameMesh_c>()) m->set_ambient(pack(inum(a, 0), inum(a, 1), inum(a, 2), 0));
}
void mesh_centre_projection(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_centre_projection(inum(a, 0) != 0);
}
void mesh_centre_offset(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_centre_offset(num(a, 0), num(a, 1));
}
void mesh_uniform(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_uniform(inum(a, 0) != 0);
}
void mesh_instance_box(const ConsoleArgs_c& a) {
    if (auto* m = current_as<FrameMesh_c>()) m->set_use_instance_box(inum(a, 0) != 0);
}

// ---- particles ----
void particle_params(const ConsoleArgs_c& a) {
    if (auto* p = current_as<FrameParticle_c>()) {
        // The particle name is argument 0 but is applied last, after rotation and scale have been
        // passed on. Scales the script leaves out arrive as 0, not 1.
        p->set_rotation(num(a, 1), num(a, 2), num(a, 3));
        p->set_scale(num(a, 4), num(a, 5), num(a, 6));
        p->set_particle(text_arg(a, 0));
    }
}
void object_zcoord(const ConsoleArgs_c& a) {
    // Particles and meshes are tried separately, and an object that is neither keeps its depth as
    // it was.
    if (auto* p = current_as<FrameParticle_c>()) p->set_z(num(a, 0));
    if (auto* m = current_as<FrameMesh_c>()) m->set_z(num(a, 0));
}

// ---- texts ----
void text_font(const ConsoleArgs_c& a) {
    // Height and weight (the second and third arguments) are not kept.
    if (auto* t = current_as<FrameText_c>()) t->set_font(text_arg(a, 0), num(a, 3), num(a, 4));
}
void text_text(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameText_c>()) t->set_text(text_arg(a, 0));
}
void text_just(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameText_c>()) t->set_justification(static_cast<std::uint32_t>(inum(a, 0)));
}
void menu_font(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameMenuText_c>()) {
        t->set_menu_font(text_arg(a, 0));
        // The colour starts at argument 3, in the order red, green, blue, alpha; arguments 1 and 2
        // are not read.
        t->set_menu_colour(pack(inum(a, 3), inum(a, 4), inum(a, 5), inum(a, 6)));
    }
}
void trigger_header(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameTextTrigger_c>()) t->set_header(text_arg(a, 0));
}
void trigger_add_state(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameTextTrigger_c>()) t->add_state(text_arg(a, 0));
}
void list_add_line(const ConsoleArgs_c& a) {
    if (auto* l = current_as<FrameTextList_c>()) l->add_line(text_arg(a, 0), 0);
}
void list_visible(const ConsoleArgs_c& a) {
    if (auto* l = current_as<FrameTextList_c>()) l->set_visible_setting(inum(a, 0));
}
void list_selected_colour(const ConsoleArgs_c& a) {
    if (auto* l = current_as<FrameTextList_c>()) l->set_selected_colour(pack(inum(a, 0), inum(a, 1), inum(a, 2), inum(a, 3)));
}
void list_flags(const ConsoleArgs_c& a) {
    // The cast keeps the bit pattern, so -1 in a script sets all 32 bits.
    if (auto* l = current_as<FrameTextList_c>()) l->set_list_flags(static_cast<std::uint32_t>(inum(a, 0)));
}
void input_max_chars(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameTextInput_c>()) t->set_max_chars(inum(a, 0));
}
void input_flags(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameTextInput_c>()) t->set_input_flags(static_cast<std::uint32_t>(inum(a, 0)));
}
void input_cursor(const ConsoleArgs_c& a) {
    if (auto* t = current_as<FrameTextInput_c>()) t->set_cursor_colour(pack(inum(a, 0), inum(a, 1), inum(a, 2), inum(a, 3)));
}

// Closes the frame for further objects: a later Frame_Object_Begin only warns until building_frame
// is set again. An object without its own end command is dropped here and does not reach the
// frame.
void frame_end(const ConsoleArgs_c&) {
    drop_stranded("was never ended");
    module().building_frame = nullptr;
}

// One console command. The strings are kept as pointers, which is fine for the literals in the
// table because they last as long as the program.
struct Row {
    const char* name;
    // One letter for each argument, s for text and n for a number. Handlers read arguments by
    // position, so the letters and the handler's indices must change together: "nnnnss" goes with
    // numbers at 0 to 3 and texts at 4 and 5.
    const char* signature;
    const char* help;
    // Called without a null test, so each row needs a function, even an empty one.
    Action action;
};

// To add a command, write its handler above and give it a row here. Frame_Begin has an empty
// action, so scripts may contain it without effect; it does not set building_frame.
constexpr Row kCommands[] = {
    {"Frame_Begin", "", "// creates a new frame", [](const ConsoleArgs_c&) {}},
    {"Frame_End", "", "// adds frame to a list of frames", &frame_end},
    {"Frame_Object_Begin", "s", "[object_type] // creates new object", &object_begin},
    {"Frame_Object_Name", "s", "[name] // assigns name to frame object", &object_name},
    {"Frame_Object_Tooltip", "s", "[name]", &object_tooltip},
    {"Frame_Object_Position", "nnnn", "[x0] [y0] [x1] [y1] [z] // assign position", &object_position},
    {"Frame_Object_End", "", "// adds object to a frame", &object_end},
    {"Frame_Object_Color", "nnnn", "[r] [g] [b] [a] // sets object color", &object_color},
    {"Frame_Object_LightDirection", "nnn", "[vector] // sets mesh directional light", &mesh_light},
    {"Frame_Object_Picture", "s", "[name] // sets object picture name", &object_picture},
    {"Frame_Object_OverPicture", "s", "[name] // sets object over picture name", &object_over_picture},
    {"Frame_Object_Mesh", "ssnnn", "[name][floats] // sets mesh parameters", &mesh_params},
    {"Frame_Object_Font", "snnnn", "[fontname] [height] [weight] [kerning] [linespacing] // sets font", &text_font},
    {"Frame_Object_Text", "s", "[text] // sets current object text", &text_text},
    {"Frame_Object_TextJust", "n", "// sets current object text justification params", &text_just},
    {"Frame_Object_MenuText_Font", "snnnnnn", "// menu text font name", &menu_font},
    {"Frame_Object_Texcoords", "nnnn", "[x0] [y0] [x1] [y1] // texture coords", &object_texcoords},
    {"Frame_Object_TexOvercoords", "nnnn", "[x0] [y0] [x1] [y1] // texture coords", &object_tex_overcoords},
    {"Frame_Object_Blend", "nnn", "BLEND_OP BLEND_SRC BLEND_DST // sets object blend", &object_blend},
    {"Frame_Object_Picture_Scroll", "nn", "defines scroll speed", &picture_scroll},
    {"Frame_Object_Picture_Tile", "nnnn", "defines tile params", &picture_tile},
    {"Frame_Object_Picture_Texsize", "nn", "", &picture_texsize},
    {"Frame_Object_Picture_Adjust", "nnnnn", "[ffffb] defines clip rectangle and auto-adjust", &picture_adjust},
    {"Frame_Object_Picture_Add_Texcoords", "nnnnss", "adds texcoords to multipicture", &picture_add_texcoords},
    {"Frame_Object_Picture_Set_Texcoords", "n", "set current texcoord state", &picture_set_texcoords},
    {"Frame_Object_Video_Cycled", "n", "is video cycled?", &video_cycled},
    {"Frame_Object_time_activation", "n", "defines object activation time", &time_activation},
    {"Frame_Object_time_deactivation", "n", "defines object deactivation time", &time_deactivation},
    {"Frame_Object_TextTrigger", "s", "defines text trigger header", &trigger_header},
    {"Frame_Object_TextTrigger_AddState", "s", "adds string state to a trigger", &trigger_add_state},
    {"Frame_Object_TextList_addline", "s", "adds string to a list", &list_add_line},
    {"Frame_Object_TextList_Visible", "n", "set visible lines number", &list_visible},
    {"Frame_Object_TextList_SelectedColor", "nnnn", "set selected color", &list_selected_colour},
    {"Frame_Object_TextList_Flags", "n", "misc text list flags", &list_flags},
    {"Frame_Object_TextInput_MaxChars", "n", "max number of character in a text input", &input_max_chars},
    {"Frame_Object_TextInput_Flags", "n", "misc input flags", &input_flags},
    {"Frame_Object_TextInput_Cursor", "nnnn", "cursor color", &input_cursor},
    {"Frame_Object_Slider_Limits", "nnnn", "[x] [y] [isVertical] [range] set up a slider", &slider_limits},
    {"Frame_Object_Slider_Btn", "nn", "slider button size", &slider_btn},
    {"Frame_Object_Particle", "snnnnnn", "defines particle parameters", &particle_params},
    {"Frame_Object_EditorFlags", "n", "defines object natural scaling and freezing", &editor_flags},
    {"Frame_Object_Flags", "n", "defines object flags f.e. disabling an object", &object_flags},
    {"Frame_Object_Picture_Angle", "nn", "defines picture rotation angle", &picture_angle},
    {"Frame_Object_Picture_RotOffset", "nnn", "", &picture_rot_offset},
    {"Frame_Template_Insert", "s", "// inserts template with defined filename", &template_insert},
    {"Frame_Template_End", "", "// ends the creation of a template object", &template_end},
    {"Frame_Object_UseInstanceBox", "n", "", &mesh_instance_box},
    {"Frame_Object_CenterProjection", "n", "", &mesh_centre_projection},
    {"Frame_Object_CenterOffset", "nn", "", &mesh_centre_offset},
    {"Frame_Object_Projection", "nnnn", "// sets projection parameters", &mesh_projection},
    {"Frame_Object_Light_Ambient", "nnn", "[r] [g] [b] // sets object color", &mesh_ambient},
    {"Frame_Object_ZCoord", "n", "[float] defines object position along z axis", &object_zcoord},
    {"Frame_Object_Uniform", "n", "uniform or non-uniform scaling", &mesh_uniform},
};

}  // namespace frame_commands_impl

// Can be called again after a restart: commands kept from the first call still work, because their
// actions ask for the current module each time they run. The name check also means that of two
// rows with the same name only the first would count.
void register_frame_commands() {
    for (const auto& row : frame_commands_impl::kCommands) {
        // A module started again finds its commands still there.
        if (ConsoleFindCommand(row.name) != nullptr) continue;
        ConsoleCommand_c::Register(
            new frame_commands_impl::FrameCommand_c(row.name, row.signature, row.help, row.action), false);
    }
}
