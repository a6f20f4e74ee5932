#pragma once
// The income-versus-expenses report: three ring cards (income against expenses, the income
// categories, the expense categories), an income and an expense table side by side, and the net
// cash flow of the entries or the sums it is given. It reads the categories and the accounts from
// the shared streams itself and redraws when they change; the caller hands it new entries in place
// with setTransactions, or the books' sums with setFlowSums. It writes nothing.
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/providers.h"
#include "reports/income_vs_expenses_model.h"
#include "widgets/painted_area.h"
#include "store/rows.h"

namespace kebro::reports {

// The ring of one breakdown card: one arc per part with a soft shadow, on a background ring.
class DonutChartPainter : public widgets::PaintedArea {
public:
    DonutChartPainter(std::vector<CategorySlice> slices, double total, bool isDark);
    // Repaints only when something it draws changed.
    void update(std::vector<CategorySlice> slices, double total, bool isDark);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    std::vector<CategorySlice> slices_;
    double total_;
    bool isDark_;
    bool cardsStacked_ = false;
    bool tablesStacked_ = false;
};

// The figure a ring's centre shows in place of the sum of its parts, in its own colour.
struct CentreFigure {
    std::int64_t cents = 0;
    Argb color = 0;
};

// A card with a title and a ring whose centre shows a caption and the sum of the parts (or the given
// figure); without a positive sum of the parts it shows "No category data recorded yet." instead.
// One line of a side's table: the category's colour dot, its name (cut with an ellipsis, in full as
// the tooltip) and its amount at the end, drawn as one widget.
class CategoryLine : public widgets::PaintedArea {
public:
    CategoryLine(Argb colour, std::string name, std::string amountMarkup);
    // Shows another amount; nothing is laid out again when it is the same.
    void setAmountMarkup(const std::string& markup);
    const std::string& name() const { return name_; }
    // The amount as shown ("$200.00").
    std::string amountText() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override;
    void on_style_updated() override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void measure() const;

    Argb colour_;
    std::string name_;
    std::string amountMarkup_;
    mutable Glib::RefPtr<Pango::Layout> nameLayout_;
    mutable Glib::RefPtr<Pango::Layout> amountLayout_;
};

class CategoryBreakdownCard : public Gtk::Box {
public:
    CategoryBreakdownCard(std::vector<CategorySlice> slices, const std::string& title, const std::string& caption,
                          bool isDark, std::optional<CentreFigure> centreFigure = std::nullopt);
    // Whether the card shows a ring (a positive sum of the parts) for these slices.
    static bool showsRing(const std::vector<CategorySlice>& slices);
    // New figures for a card that shows a ring and still will: the ring and the centre change in
    // place, in the centre figure's colour of before.
    void updateFigures(std::vector<CategorySlice> slices, std::optional<CentreFigure> centreFigure);

private:
    DonutChartPainter* ring_ = nullptr;
    Gtk::Label* total_ = nullptr;
    std::string look_;
    bool isDark_ = false;
};

class IncomeVsExpensesReport : public Gtk::Box {
public:
    explicit IncomeVsExpensesReport(bool isDark, std::vector<store::Transaction> transactions = {},
                                    ProviderScope& scope = appScope());
    IncomeVsExpensesReport(bool isDark, std::shared_ptr<const std::vector<store::Transaction>> source,
                           TransactionRefs selection, ProviderScope& scope = appScope());
    ~IncomeVsExpensesReport() override;

    // New entries to analyse (the caller's period changed or the books did); redrawn on idle.
    void setTransactions(std::vector<store::Transaction> transactions);
    // The same for entries picked out of a list the report then shares, so that a caller holding many
    // entries hands over a selection without copying them.
    void setTransactions(std::shared_ptr<const std::vector<store::Transaction>> source, TransactionRefs selection);
    // The books' own sums of the period (store::flowSumsByCategory) in place of entries: the same
    // figures without holding the entries. Redrawn on idle.
    void setFlowSums(std::vector<store::FlowSum> sums);
    // Draws now what a pending change would draw on idle (for a caller that runs on idle itself).
    void flush();
    void setDark(bool isDark);
    // The width its host can give it. The three ring cards, and the two tables, stand side by side
    // when they fit and one above the other when they do not, so a narrow window cuts nothing off.
    void fitWidth(int width);
    bool cardsStacked() const { return cardsStacked_; }

    // What is on screen now: none while the categories load or after they failed.
    const std::optional<IncomeVsExpensesAnalysis>& analysis() const { return analysis_; }
    // Whether a change waits on idle to be drawn: until then the screen shows the figures of before.
    bool renderPending() const { return renderIdle_.connected(); }

private:
    void scheduleRender();
    void render();
    void showContent(std::unique_ptr<Gtk::Widget> content);
    IncomeVsExpensesAnalysis analyse(const std::vector<store::Category>& categories) const;
    // The body for analysis_, or for `failure` when there is none.
    std::unique_ptr<Gtk::Widget> buildIncomeVsExpensesBody(const std::string& failure);
    // What decides the body's widgets, as against the figures they show: while it stays the same a
    // new analysis changes the texts and rings of the widgets on screen instead of building them again.
    struct BodyShape {
        bool cardsStacked = false;
        bool tablesStacked = false;
        bool isDark = false;
        bool rising = false;
        std::vector<bool> rings;
        std::vector<std::pair<std::string, Argb>> incomeLines;
        std::vector<std::pair<std::string, Argb>> expenseLines;
        bool operator==(const BodyShape&) const = default;
    };
    // The widgets whose texts and rings carry the figures.
    struct BodyFigures {
        std::vector<CategoryBreakdownCard*> cards;
        std::vector<CategoryLine*> incomeAmounts;
        std::vector<CategoryLine*> expenseAmounts;
        std::vector<Gtk::Label*> incomeTotals;
        std::vector<Gtk::Label*> expenseTotals;
        Gtk::Label* net = nullptr;
    };
    BodyShape shapeOf(const IncomeVsExpensesAnalysis& analysis) const;
    void updateFigures(const IncomeVsExpensesAnalysis& analysis);

    ProviderScope& scope_;
    bool isDark_;
    bool cardsStacked_ = false;
    bool tablesStacked_ = false;
    std::shared_ptr<const std::vector<store::Transaction>> source_;
    TransactionRefs selection_;
    // When set, what the report shows instead of the entries.
    std::optional<std::vector<store::FlowSum>> sums_;
    std::optional<IncomeVsExpensesAnalysis> analysis_;
    std::unique_ptr<Gtk::Widget> content_;
    // The shape of the body on screen, none when it shows no analysis.
    std::optional<BodyShape> shownShape_;
    BodyFigures figures_;
    sigc::connection categoriesWatch_;
    sigc::connection accountsWatch_;
    sigc::connection renderIdle_;
};

}  // namespace kebro::reports
