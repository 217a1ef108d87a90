// The layout the screens need beyond the toolkit: cards behind content of
// unknown size, width caps, right-aligned tails, wrapping rows, columns.
#include <imgui_internal.h>

#include <algorithm>

#include "gorunum/gorunum_internal.h"

namespace gorunum {
namespace {

// Arranges Dear ImGui content whose size is known only after it has been submitted. Scope objects
// change the cursor, group or right edge in their constructors and finish the work in their
// destructors, so nested ones must end in reverse order, in the window where they began. A card
// paints its background after its content, through a second draw channel, while tails and centred
// rows place themselves with sizes kept in the window's state storage from the frame before. When
// such a size changes, they ask for another frame, so the placement catches up.
constexpr ImU32 SEPARATOR = rgb(0xBEBEBE);

// The right edge of the content area, as wrapping and "available width" see it.
struct ContentRight {
  float work;
  float content;
};

// Both edges move together because the toolkit reads WorkRect for automatic text wrapping and,
// outside tables and columns, ContentRegionRect for the available width. The returned pair must go
// back through restore_content_right while the same window is current.
ContentRight set_content_right(float right) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ContentRight old{window->WorkRect.Max.x, window->ContentRegionRect.Max.x};
  window->WorkRect.Max.x = right;
  window->ContentRegionRect.Max.x = right;
  return old;
}

void restore_content_right(ContentRight old) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = old.work;
  window->ContentRegionRect.Max.x = old.content;
}

}  // namespace

CardLook white_card() { return CardLook{}; }

struct Card::State {
  CardLook look;
  ImDrawListSplitter splitter;
  ImDrawList* list = nullptr;
  ImVec2 start;
  float width = 0.0f;
  // Filled only when fit is false; a card that fits its content leaves the window's right edge
  // alone.
  ContentRight old{};
  bool fit = false;
};

Card::Card(const CardLook& look, float width) : state_(std::make_unique<State>()) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  state_->look = look;
  state_->list = window->DrawList;
  state_->start = window->DC.CursorPos;
  float available = ImGui::GetContentRegionAvail().x;
  state_->fit = width == FIT_CONTENT;
  // A positive width is capped by the space left: 400 asked with 300 available gives 300. A fit
  // card's value here is provisional, and the destructor replaces it.
  state_->width = width > 0 ? std::min(width, available) : available;
  // Content goes to channel 1, so the background, drawn later into channel 0, still ends up
  // beneath it after the merge.
  state_->splitter.Split(state_->list, 2);
  state_->splitter.SetCurrentChannel(state_->list, 1);
  // The margin runs left, top, right, bottom as x, y, z, w.
  ImGui::SetCursorScreenPos(ImVec2(state_->start.x + look.margin.x, state_->start.y + look.margin.y));
  ImGui::BeginGroup();
  if (!state_->fit) state_->old = set_content_right(state_->start.x + state_->width - look.margin.z);
}

Card::~Card() {
  if (!state_->fit) restore_content_right(state_->old);
  ImGui::EndGroup();
  const CardLook& look = state_->look;
  ImVec2 content_max = ImGui::GetItemRectMax();
  // EndGroup has made the whole content the last item, which gives its right end. With start 100,
  // margins of 10 and content ending at 180, the width is 180 - 100 + 10 = 90; empty content still
  // gets both margins.
  if (state_->fit) state_->width = std::max(content_max.x, state_->start.x + look.margin.x) - state_->start.x + look.margin.z;
  ImVec2 min = state_->start;
  ImVec2 max(min.x + state_->width, std::max(content_max.y, min.y + look.margin.y) + look.margin.w);
  state_->splitter.SetCurrentChannel(state_->list, 0);
  state_->list->AddRectFilled(min, max, ImGui::GetColorU32(look.fill), look.rounding);
  if (look.outline_width > 0 && look.outline != 0) {
    // A stroke is centred on its path, so moving the path in by half the stroke keeps the outline
    // inside the card: a 2 pixel line moves in by 1.
    float inset = look.outline_width / 2;
    state_->list->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                          ImGui::GetColorU32(look.outline), look.rounding, 0, look.outline_width);
  }
  state_->splitter.Merge(state_->list);
  // The card as one item, so what follows is placed below it.
  ImGui::SetCursorScreenPos(min);
  ImRect bb(min, max);
  ImGui::ItemSize(bb.GetSize());
  ImGui::ItemAdd(bb, 0);
}

CentralPanel::CentralPanel(float margin) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, PANEL_FILL);
  ImGui::Begin("##merkez", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has already taken these style values, so they are popped here and do not reach the
  // panel's content or its child windows.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

CentralPanel::~CentralPanel() { ImGui::End(); }

VerticalScroll::VerticalScroll(std::string_view id, bool to_top) {
  std::string child(id);
  // A negative coordinate leaves that axis alone, so only the vertical scroll is reset.
  if (to_top) ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
  ImGui::BeginChild(child.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_NoSavedSettings);
}

VerticalScroll::~VerticalScroll() { ImGui::EndChild(); }

// Opens the popup itself if needed, so the caller just calls this in each frame the dialog should
// show. end_dialog may be called only when this returned true.
bool begin_dialog(std::string_view id) {
  std::string name(id);
  if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Never larger than the window: in a small one the dialog scrolls, so its
  // buttons can always be reached.
  constexpr float edge = 8.0f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::max(1.0f, viewport->Size.x - 2 * edge),
                                                           std::max(1.0f, viewport->Size.y - 2 * edge)));
  return ImGui::BeginPopupModal(name.c_str(), nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
}

void end_dialog() { ImGui::EndPopup(); }

WidthLimit::WidthLimit(float max_width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The limit can only narrow: with the cursor at 100, a cap of 200 and the edge at 250, the edge
  // stays at 250.
  float right = std::min(window->WorkRect.Max.x, window->DC.CursorPos.x + max_width);
  ContentRight old = set_content_right(right);
  old_work_max_ = old.work;
  old_content_max_ = old.content;
}

WidthLimit::~WidthLimit() { restore_content_right(ContentRight{old_work_max_, old_content_max_}); }

namespace {

// Where a tail keeps its measured size: a key of its own, never the id of
// a widget it holds (a switch keeps its knob's place under its id).
ImGuiID tail_key(std::string_view id) {
  // The hash includes the window's current ID stack, so last_width finds a tail's size only under
  // the same stack as the tail itself.
  ImGuiID scoped = ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
  return ImHashStr("##kuyruk", 0, scoped);
}

}  // namespace

float RightTail::last_width(std::string_view id) { return ImGui::GetStateStorage()->GetFloat(tail_key(id), 0.0f); }

RightTail::RightTail(std::string_view id, float centre_height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  id_ = tail_key(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float width = storage->GetFloat(id_, 0.0f);
  float height = storage->GetFloat(id_ + 1, 0.0f);
  // Continue the row, unless a CentredRow has already placed the cursor in it.
  float line_start = window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x;
  // At the line start the previous item has ended its row, and SameLine goes back to it; half a
  // pixel of tolerance absorbs rounding.
  if (window->DC.CursorPos.x <= line_start + 0.5f) ImGui::SameLine();
  ImVec2 cursor = window->DC.CursorPos;
  float right = ImGui::GetContentRegionMaxAbs().x;
  // With the right edge at 400 and a stored width of 80, the tail starts at 320, but never left of
  // the cursor. Before the first measurement the width is 0, so it starts at the edge itself.
  float x = std::max(cursor.x, right - width);
  float y = cursor.y;
  // A 30 pixel tail centred on 44 moves down by 7; an unmeasured one stays at the top.
  if (centre_height > 0 && height > 0) y += std::max(0.0f, (centre_height - height) / 2);
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::BeginGroup();
}

RightTail::~RightTail() {
  ImGui::EndGroup();
  ImVec2 size = ImGui::GetItemRectSize();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (storage->GetFloat(id_, 0.0f) != size.x || storage->GetFloat(id_ + 1, 0.0f) != size.y) {
    storage->SetFloat(id_, size.x);
    storage->SetFloat(id_ + 1, size.y);
    // Placed with last frame's size: draw once more with the new one.
    request_another_frame();
  }
}

// Storage of a row: its height at id, the height of item i at id + 1 + i.
CentredRow::CentredRow(std::string_view id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  id_ = window->GetID(id.data(), id.data() + id.size());
  start_ = window->DC.CursorPos;
}

void CentredRow::measure_last() {
  float height = ImGui::GetItemRectSize().y;
  // The bottom edge includes the centring shift, so a shrinking row settles over several frames:
  // if all items drop from 40 to 20, the stored height can go 30, 25, 22, 21, 20.
  tallest_ = std::max(tallest_, ImGui::GetItemRectMax().y - start_.y);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // next() has already advanced index_, so the item just drawn is index_ - 1.
  ImGuiID key = id_ + 1 + static_cast<ImGuiID>(index_ - 1);
  if (storage->GetFloat(key, -1.0f) != height) {
    storage->SetFloat(key, height);
    request_another_frame();
  }
}

// Call before each item, with nothing else submitted in between, because the previous item is
// measured as the toolkit's last one.
void CentredRow::next() {
  if (index_ > 0) {
    measure_last();
    ImGui::SameLine();
  }
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float row = storage->GetFloat(id_, 0.0f);
  // An unmeasured item counts as tall as the row, which gives it no shift. With a row of 44 and an
  // item of 30 the shift is 7.
  float item = storage->GetFloat(id_ + 1 + static_cast<ImGuiID>(index_), row);
  float x = index_ > 0 ? ImGui::GetCursorScreenPos().x : start_.x;
  ImGui::SetCursorScreenPos(ImVec2(x, std::floor(start_.y + std::max(0.0f, (row - item) / 2))));
  // Items are placed here, not by the toolkit's baseline matching, which
  // would otherwise pad each one by its neighbours' text offsets.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CurrLineTextBaseOffset = 0.0f;
  window->DC.CurrLineSize.y = 0.0f;
  ++index_;
}

CentredRow::~CentredRow() {
  // No next() follows the final item, so it is measured here.
  if (index_ > 0) measure_last();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (storage->GetFloat(id_, 0.0f) != tallest_) {
    storage->SetFloat(id_, tallest_);
    request_another_frame();
  }
  // Whatever follows goes below the tallest item.
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(0.0f, tallest_));
}

WrapRow::WrapRow() : left_(ImGui::GetCursorScreenPos().x) {}

void WrapRow::next(float item_width) {
  if (first_) {
    first_ = false;
    return;
  }
  // With the last item ending at 200, a spacing of 8 and an edge at 300, a width of 90 stays on
  // the line (298) and 95 wraps (303). A wrapped item returns to left_, which may differ from the
  // window's own line start.
  float next_x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
  if (next_x + item_width <= ImGui::GetContentRegionMaxAbs().x) ImGui::SameLine();
  else ImGui::SetCursorScreenPos(ImVec2(left_, ImGui::GetCursorScreenPos().y));
}

bool wide_layout(float available_width) { return available_width >= WIDE_LAYOUT_MIN_WIDTH; }

float narrow_column_width(float available_width) { return std::min(available_width, NARROW_COLUMN_MAX_WIDTH); }

void two_columns(std::string_view id, const std::function<void()>& left, const std::function<void()>& right) {
  std::string table_id(id);
  // Half the spacing on each side of a cell makes one full gap between the columns, and
  // NoPadOuterX drops it at the outer edges. The padding stays in force while both callbacks run.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ITEM_SPACING / 2, 0.0f));
  if (ImGui::BeginTable(table_id.c_str(), 2, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_NoPadOuterX)) {
    ImGui::TableNextColumn();
    ImGui::BeginGroup();
    if (left) left();
    ImGui::EndGroup();
    ImGui::TableNextColumn();
    ImGui::BeginGroup();
    if (right) right();
    ImGui::EndGroup();
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void centred_column(float width, const std::function<void()>& content) {
  float available = ImGui::GetContentRegionAvail().x;
  float offset = std::max(0.0f, (available - width) / 2);
  ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(std::floor(cursor.x + offset), cursor.y));
  // The group makes later lines start at the shifted x too, not at the window's left edge.
  ImGui::BeginGroup();
  {
    WidthLimit limit(width);
    if (content) content();
  }
  ImGui::EndGroup();
}

void separator_line() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImVec2 pos = window->DC.CursorPos;
  float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImRect bb(pos, ImVec2(pos.x + width, pos.y + 1.0f));
  // Space is reserved before the visibility test, so scrolling the line out of view does not move
  // what follows.
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  window->DrawList->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(SEPARATOR));
}

void vertical_space(float pixels) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += pixels;
  // The cursor already stands one item spacing below the last item, so that spacing is taken off
  // the content's extent. With an item ending at 100, a spacing of 8 and 6 pixels asked, the
  // cursor goes to 114 and the extent to 106.
  window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace gorunum
