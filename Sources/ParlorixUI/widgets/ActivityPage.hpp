// The Activity page: every agent tool call as a row of a table, newest
// first, with a picker that narrows the log to one agent chat.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include "ParlorixUI/model/MainModel.hpp"

class QComboBox;
class QTableView;
class QStackedLayout;

namespace parlorix {

class ActivityTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ActivityTableModel(MainModel& model, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void refresh();

 private:
  MainModel& model_;
  std::vector<Store::ActivityRow> rows_;
};

class ActivityPage : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityPage(MainModel& model, QWidget* parent = nullptr);
  ~ActivityPage() override;
  QComboBox* picker() const { return picker_; }
  QTableView* table() const { return table_; }
  ActivityTableModel* rows() const { return rows_; }

 private:
  void refresh();

  MainModel& model_;
  int listener_ = -1;
  QComboBox* picker_;
  QTableView* table_;
  ActivityTableModel* rows_;
  QStackedLayout* stack_;
};

}  // namespace parlorix
