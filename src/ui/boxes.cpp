// Layout nodes: boxes, the two-column grid and spacers.
#include <algorithm>

#include "ui/ui.h"

namespace kf::ui {

// Containers ask for this size instead of measure, so the bounds set on a node take effect. A
// maximum of 0 means none, and the minimum wins over a smaller maximum: measured 60 with minimum
// 100 and maximum 80 first rises to 100, then is capped at max(80, 100) and stays 100.
Size Node::limits(const Ctx& ctx) {
    Size s = measure(ctx);
    s.width = std::max(s.width, ctx.px(minWidth));
    s.height = std::max(s.height, ctx.px(minHeight));
    if (maxWidth > 0) s.width = std::min(s.width, std::max(ctx.px(maxWidth), ctx.px(minWidth)));
    if (maxHeight > 0)
        s.height = std::min(s.height, std::max(ctx.px(maxHeight), ctx.px(minHeight)));
    return s;
}

namespace {

// A row or a column in one class: vertical_ decides which dimension runs along the box and which
// one lies across it. It has no window of its own, only margins, gaps and children.
class Box final : public Node {
  public:
    Box(bool vertical, Margins m, int spacing, std::vector<Item> children)
        : vertical_(vertical), margins_(m), spacing_(spacing) {
        for (auto& c : children) children_.push_back(std::move(c.node));
    }

    void create(Ctx& ctx) override {
        for (auto& c : children_) c->create(ctx);
    }

    // Lengths add up along the box and the largest child counts across it. A column with children
    // 20 and 30 high, spacing 6 and margins of 9 above and below needs 20 + 30 + 6 + 18 = 74 at a
    // scale of 1.
    Size measure(const Ctx& ctx) override {
        int along = 0, across = 0;
        for (auto& c : children_) {
            const Size s = c->limits(ctx);
            along += vertical_ ? s.height : s.width;
            across = std::max(across, vertical_ ? s.width : s.height);
        }
        // Without this test an empty box would count minus one gap and shrink by the spacing.
        if (children_.size() > 1) along += ctx.px(spacing_) * int(children_.size() - 1);
        const int mh = ctx.px(margins_.left) + ctx.px(margins_.right);
        const int mv = ctx.px(margins_.top) + ctx.px(margins_.bottom);
        return vertical_ ? Size{across + mh, along + mv} : Size{along + mh, across + mv};
    }

    // Splits the inner rectangle among the children. Each child's limits serve as its starting
    // size, and distribute decides how the remaining length is shared.
    void place(const Ctx& ctx, Rect r) override {
        Rect in{r.x + ctx.px(margins_.left), r.y + ctx.px(margins_.top),
                r.width - ctx.px(margins_.left) - ctx.px(margins_.right),
                r.height - ctx.px(margins_.top) - ctx.px(margins_.bottom)};
        std::vector<Slot> slots;
        std::vector<Size> mins;
        for (auto& c : children_) {
            const Size s = c->limits(ctx);
            mins.push_back(s);
            // A child without a maximum puts 0 in its slot, as Node does for an unset bound.
            const int max = vertical_ ? (c->maxHeight ? ctx.px(c->maxHeight) : 0)
                                      : (c->maxWidth ? ctx.px(c->maxWidth) : 0);
            slots.push_back(
                {vertical_ ? s.height : s.width, max, vertical_ ? c->weightV() : c->weightH()});
        }
        const int gaps = children_.size() > 1 ? ctx.px(spacing_) * int(children_.size() - 1) : 0;
        // The gaps are taken off first because only the children share the length; they come back
        // in when pos advances. The loop below expects one size per child, in the same order.
        const auto sizes = distribute(slots, (vertical_ ? in.height : in.width) - gaps);
        int pos = vertical_ ? in.y : in.x;
        for (size_t i = 0; i < children_.size(); ++i) {
            Node& c = *children_[i];
            Rect cr;
            if (vertical_) {
                // Every child of a column takes the column's width.
                cr = {in.x, pos, in.width, sizes[i]};
            } else {
                // In a row, children that do not grow keep their height and
                // are centred, so labels line up with the fields beside them.
                int h = in.height;
                // In a row 40 high, a child that needs 20 and does not grow gets y + 10 and keeps
                // its 20; one that grows gets the full 40.
                if (!c.growsV() && mins[i].height < h) h = mins[i].height;
                cr = {pos, in.y + (in.height - h) / 2, sizes[i], h};
            }
            c.place(ctx, cr);
            pos += sizes[i] + ctx.px(spacing_);
        }
    }

    // A stretch factor counts only along the box's own direction.
    bool growsH() const override {
        return std::any_of(children_.begin(), children_.end(), [this](const NodePtr& c) {
            return vertical_ ? c->growsH() : c->weightH() > 0;
        });
    }
    // The mirror of growsH: a row grows in height if one of its children does, while a column
    // needs a child with a vertical weight. An empty box does not grow.
    bool growsV() const override {
        return std::any_of(children_.begin(), children_.end(), [this](const NodePtr& c) {
            return vertical_ ? c->weightV() > 0 : c->growsV();
        });
    }
    // There is no window to hide here, so the state goes straight to the children.
    void setShown(bool shown) override {
        for (auto& c : children_) c->setShown(shown);
    }
    // Visits direct children only; a caller that wants the whole tree has to recurse from fn.
    void eachChild(const std::function<void(Node&)>& fn) override {
        for (auto& c : children_) fn(*c);
    }

  private:
    bool vertical_;
    Margins margins_;
    int spacing_;
    std::vector<NodePtr> children_;
};

// Lays its cells out row by row in two columns: cell i stands in row i / 2 and column i % 2. A
// cell may be null, which leaves its place empty.
class Grid final : public Node {
  public:
    Grid(int spacing, std::vector<Item> cells) : spacing_(spacing) {
        for (auto& c : cells) cells_.push_back(std::move(c.node));
        // An odd count is filled up with a null cell, so that index row * 2 + 1 is valid in the
        // last row as well.
        if (cells_.size() % 2) cells_.push_back(nullptr);
    }

    void create(Ctx& ctx) override {
        for (auto& c : cells_)
            if (c) c->create(ctx);
    }

    // The gap between the columns is counted even if the second column is empty, which matches the
    // x that place computes.
    Size measure(const Ctx& ctx) override {
        const Dims d = dims(ctx);
        const int rows = int(d.rowH.size());
        int h = 0;
        for (int v : d.rowH) h += v;
        if (rows > 1) h += ctx.px(spacing_) * (rows - 1);
        return {d.col0 + ctx.px(spacing_) + d.col1, h};
    }

    // Column widths and row heights come from the cells' current limits and not from r; only the
    // weighted cells of the second column use the width on offer.
    void place(const Ctx& ctx, Rect r) override {
        const Dims d = dims(ctx);
        int y = r.y;
        for (size_t row = 0; row * 2 < cells_.size(); ++row) {
            for (int col = 0; col < 2; ++col) {
                Node* c = cells_[row * 2 + col].get();
                if (!c) continue;
                const Size s = c->limits(ctx);
                const int x = col == 0 ? r.x : r.x + d.col0 + ctx.px(spacing_);
                int w = col == 0 ? d.col0 : s.width;
                // A weighted cell in the second column runs to the right edge. With r.x 10, width
                // 300, a first column of 80 and a gap of 6, x is 96 and w is 310 - 96 = 214.
                if (col == 1 && c->weightH() > 0) w = r.x + r.width - x;
                const int h = std::min(s.height, d.rowH[row]);
                // Cells are centred in their row: one 20 high in a row of 30 starts 5 lower, which
                // lines a label up with a taller field.
                c->place(ctx, {x, y + (d.rowH[row] - h) / 2, w, h});
            }
            y += d.rowH[row] + ctx.px(spacing_);
        }
    }

    // Holds for any content, even if no cell has a weight. Growth in height is not overridden and
    // stays as Node has it.
    bool growsH() const override { return true; }
    void setShown(bool shown) override {
        for (auto& c : cells_)
            if (c) c->setShown(shown);
    }
    void eachChild(const std::function<void(Node&)>& fn) override {
        for (auto& c : cells_)
            if (c) fn(*c);
    }

  private:
    struct Dims {
        int col0 = 0;
        int col1 = 0;
        std::vector<int> rowH;
    };
    // Takes the widest cell of each column and the tallest of each row. Both measure and place
    // work from it, so the room asked for and the room used follow the same rules.
    Dims dims(const Ctx& ctx) {
        Dims d;
        for (size_t row = 0; row * 2 < cells_.size(); ++row) {
            int h = 0;
            for (int col = 0; col < 2; ++col) {
                Node* c = cells_[row * 2 + col].get();
                if (!c) continue;
                const Size s = c->limits(ctx);
                (col == 0 ? d.col0 : d.col1) = std::max(col == 0 ? d.col0 : d.col1, s.width);
                h = std::max(h, s.height);
            }
            d.rowH.push_back(h);
        }
        return d;
    }

    int spacing_;
    std::vector<NodePtr> cells_;
};

// Has no window and asks for no room, so it takes up only space that the parent gives it. In a box
// it still counts as a child, with the normal spacing on both sides.
class Spacer final : public Node {
  public:
    Spacer(bool h, bool v) : h_(h), v_(v) {}
    void create(Ctx&) override {}
    Size measure(const Ctx&) override { return {}; }
    void place(const Ctx&, Rect) override {}
    bool growsH() const override { return h_; }
    bool growsV() const override { return v_; }
    void setShown(bool) override {}

  private:
    bool h_;
    bool v_;
};

}  // namespace

Item vbox(Margins m, int spacing, std::vector<Item> children) {
    // The flag picks the direction: true stacks the children, false in hbox sets them side by
    // side.
    return Item(std::make_shared<Box>(true, m, spacing, std::move(children)));
}
Item hbox(Margins m, int spacing, std::vector<Item> children) {
    return Item(std::make_shared<Box>(false, m, spacing, std::move(children)));
}
Item grid(int spacing, std::vector<Item> cells) {
    return Item(std::make_shared<Grid>(spacing, std::move(cells)));
}
// The content must not be null, since GroupBox uses it without a test.
Item group(std::string title, Item content) {
    return Item(std::make_shared<GroupBox>(std::move(title), std::move(content.node)));
}
Item hspacer() {
    return Item(std::make_shared<Spacer>(true, false));
}
Item vspacer() {
    return Item(std::make_shared<Spacer>(false, true));
}

}  // namespace kf::ui
