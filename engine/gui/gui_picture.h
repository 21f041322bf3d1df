// The textured picture of the gui widgets and the base of most visible
// controls. It shows an interface image of the texture registry (pieces of
// sheet textures placed at fractions of its rectangle), an image file loaded
// into a canvas of its own when the name is no registered image, or a render
// texture drawn over its whole rectangle. It draws with the immediate
// drawing layer in the virtual GUI space: rotation about its centre with
// optional fitting, anchoring and cutting of the texture to its size, text
// snapping to screen pixels, a shadow silhouette, a directional fade through
// four edge masks, and additive render textures. Its hit test is
// pixel-exact on request, from a one-bit alpha mask per piece.
//
// (Other places call set_rotation (cos, sin) the picture's angle:
// angle = atan2(sin, cos).)
#pragma once

#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_texture_manager.h"

#include <cstdint>
#include <string>

class gui_frame_c;
class RenderTextureObject_c;
class RenderVertexBuffer_c;

namespace servlib {
class bitmap_c;
}

// Picture flags.
enum : std::uint32_t {
    GUI_PICTURE_FIT = 0x1,            // a rotated picture keeps its bounding box
    GUI_PICTURE_CUT_BOTTOM = 0x2,     // the lower coordinate from the top plus the piece's width
    GUI_PICTURE_BOTTOM_CARE = 0x4,    // a lower control shows the piece's lower part
    GUI_PICTURE_RIGHT_ANCHOR = 0x8,   // a narrower control shows the piece's right part
    GUI_PICTURE_CUT_RIGHT = 0x10,     // the texture stops at the control's width
    GUI_PICTURE_RENDER_TEXTURE = 0x20,  // always linear, never snapped
    GUI_PICTURE_STRETCH = 0x40,
    GUI_PICTURE_CLOUD = 0x80,
    GUI_PICTURE_SHADOW = 0x100,       // a black silhouette at half the alpha
    GUI_PICTURE_ADDITIVE = 0x200,     // render textures added to what lies below
    GUI_PICTURE_TEXT = 0x400,         // snapped to screen pixels when scaled
    GUI_PICTURE_PIXEL_HIT = 0x800,    // the hit test uses the pieces' alpha masks
    GUI_PICTURE_VISIBLE = 0x1000,
    GUI_PICTURE_SCREEN_SPACE = 0x2000,
};

// Sets up a custom pixel shader before each piece is drawn.
class gui_shader_binder_c {
public:
    virtual ~gui_shader_binder_c() = default;
    virtual void bind(float u_left, float v_top, float u_right, float v_bottom, std::int32_t width,
                      std::int32_t height) = 0;
};

struct gui_int_rect_s {
    std::int32_t x0, y0, x1, y1;
};

class gui_picture_c : public virtual gui_frameobject_c {
public:
    // `text_picture` sets the text-picture flag; the picture starts visible,
    // without image, unrotated.
    explicit gui_picture_c(bool text_picture);
    ~gui_picture_c() override;

    // A new picture sized to its image, named after it, owned by the frame;
    // with add it is linked at the top.
    static gui_picture_c* create(gui_frame_c* frame, const char* name, float x, float y, bool add,
                                 gui_shader_binder_c* shader);
    // A picture of a render texture loaded by name (null when it does not
    // load); with add it is linked at the end or the front.
    static gui_picture_c* create_from_texture_file(gui_frame_c* frame, const char* file, float x, float y, bool add,
                                                   bool at_end, bool additive);

    // The natural size of the image of the name: a registered image's, else
    // the image file's own; false when neither (with what the registry's
    // look-up left, 0 x 0 for an unknown name).
    static bool natural_size_of(const char* name, std::int32_t& width, std::int32_t& height);
    // The image of the name: the current one again (true, nothing changes),
    // a registered image, or with allow_file an image file; false (and a
    // report on "QXE") when neither. An empty name clears the image.
    bool SetTextureByName(const char* name, bool allow_file, bool pixel_hit);
    // Takes a reference to the list and drops the old one.
    void set_piece_list(gui_picture_piece_list_c* list);
    // A new list of that one piece (acquired and released once, which binds
    // its texture); the list owns the piece.
    bool set_single_piece(std::unique_ptr<gui_picture_piece_s> piece);
    gui_picture_piece_list_c* pieces() const { return pieces_; }

    // Stores the fade amounts; the first call loads the four masks
    // (<name without extension>_x0, _x1, _y0, _y1).
    void load_edge_masks(float ex, float ey);
    bool edge_masks_loaded() const { return edge_masks_[0] != nullptr || edge_masks_[1] != nullptr; }

    gui_int_rect_s get_texture_rect() const;
    // Level 0 of the first piece's texture (A8R8G8B8 rows), or null.
    std::uint8_t* lock_first_texture(std::int32_t& pitch);
    void unlock_first_texture();
    void bind_single_texture(std::int32_t stage);
    // A bitmap of the natural size with every piece's source rectangle
    // copied into its top-left corner (A8R8G8B8; X8R8G8B8 with alpha 255;
    // DXT decoded); false, bitmap unchanged, when a piece is larger than the
    // natural size or cannot be read.
    bool copy_to_bitmap(servlib::bitmap_c& bitmap);

    // Screen-space mode: the picture is drawn at this window-pixel
    // rectangle (moved by the letterbox margins) with pre-transformed
    // vertices, and the bars above and below the render area are cleared.
    void set_screen_space(float x0, float y0, float x1, float y1);
    // The window-pixel rectangle {x0, y0, x1, y1} of screen-space mode.
    const float* screen_rect() const { return screen_rect_; }

    void set_angle(float radians) { angle_ = radians; }
    void set_rotation(float cosine, float sine);
    float angle() const { return angle_; }
    void set_render_texture(RenderTextureObject_c* texture);
    RenderTextureObject_c* render_texture() const { return render_texture_; }
    void set_shader_binder(gui_shader_binder_c* binder) { shader_ = binder; }
    void set_cloud_radius(std::int32_t r) { cloud_radius_ = r; }
    std::int32_t cloud_radius() const { return cloud_radius_; }

    const std::string& texture_name() const { return texture_name_; }
    std::int32_t natural_width() const { return natural_w_; }
    std::int32_t natural_height() const { return natural_h_; }

    bool hit_test_pixel(float px, float py) override;
    void refresh() override;
    void update(double dt) override;

    std::uint32_t picture_flags = GUI_PICTURE_VISIBLE;

private:
    void draw_pieces();
    void draw_render_texture();
    // The transform of the rotation about the rectangle's centre.
    void rotation_transform(float rx, float ry, platform::D3DXMATRIX& out) const;
    bool hit_piece(gui_picture_piece_s& piece, float lx, float ly);
    // Draws the screen-space quad; false when it does not lie within the
    // render area vertically (nothing drawn).
    bool draw_screen_space(RenderTextureObject_c* texture);

    gui_picture_piece_list_c* pieces_ = nullptr;
    gui_shader_binder_c* shader_ = nullptr;
    RenderTextureObject_c* render_texture_ = nullptr;
    float screen_rect_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    RenderVertexBuffer_c* screen_vertices_ = nullptr;
    float edge_[2] = {0.0f, 0.0f};
    RenderTextureObject_c* edge_masks_[4] = {};
    float angle_ = 0.0f;
    std::string texture_name_;
    std::int32_t cloud_radius_ = -1;
    std::int32_t natural_w_ = 0;
    std::int32_t natural_h_ = 0;
};
