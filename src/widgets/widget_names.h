#pragma once
// Naming a widget for tests and for assistive technology.
#include <gtkmm.h>

#include <string>

namespace kebro::widgets {

// Gives the widget a stable id: its widget name and its accessible id, which tests look it up by.
// What a screen reader says stays the widget's own: its visible label or text. A control without
// one (an icon-only button) is spoken by its tooltip when it has one; pass `spokenName` otherwise.
void nameWidget(Gtk::Widget& widget, const std::string& id, const std::string& spokenName = {});

// Sets what a screen reader says for the widget.
void setSpokenName(Gtk::Widget& widget, const std::string& spokenName);

// Ties a caption to the field it names: the field (or, for a row of widgets, its first text field) is
// spoken by the caption's text and related to the caption as its label. A button keeps its own label
// as its name and gets the caption as its description.
void labelField(Gtk::Label& caption, Gtk::Widget& field);

// Keeps a notebook that is being destroyed from being asked for the tab labels of pages it has
// already let go: GTK's page accessibles ask for them when told of a removed page, and with a
// screen reader listening each such page logged a critical. Covers every notebook of the process,
// GTK's own dialogs' too; installed once, later calls do nothing.
void quietNotebookTeardown();

// Lets assistive technology choose an item of a drop-down's list while the list is closed, as a
// screen reader does: GTK's own action on such an item opens the closed menu's grab and logs
// criticals, so the item's row is made the drop-down's active row instead, once the action has
// returned. Covers every combo box of the process; installed once, later calls do nothing.
void quietComboItemActions();

// The accessible id set by nameWidget, or "" when there is none (accessibility off).
std::string accessibleIdOf(Gtk::Widget& widget);

}  // namespace kebro::widgets
