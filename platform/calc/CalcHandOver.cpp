// tovira2-calc: puts one picture into a new document made from a Calc
// template, through LibreOffice's own automation interface (UNO).
//
// The station runs this as a child process of its own and kills it when a
// step overruns its deadline, so that an office application that hangs or
// dies mid-way can never take the station with it. It reports on standard
// output, one line each:
//   step NAME      a step begins (connect, start, open, sheet, picture,
//                  insert, store)
//   office PID     it started soffice itself, as process group PID
//   fail MESSAGE   the step under way failed; the exit code is then 1
//   done           the picture is in the sheet
//
// A LibreOffice that already listens on the pipe is used as it is; else
// soffice is started in a process group of its own with its output going
// nowhere, and stays running for the user when this program ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/graphic/XGraphicProvider.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <osl/file.hxx>
#include <rtl/ustring.hxx>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OString;
using rtl::OUString;

constexpr const char* kOfficeProgram = "/usr/lib/libreoffice/program";

struct Options {
  std::string templatePath;
  std::string picturePath;
  double left = 10;
  double top = 10;
  double width = 0;
  double height = 0;
  std::string pipeName;
  // Test use: an invisible office with its own profile, the result stored
  // to a file and the document closed.
  bool headless = false;
  std::string profileDir;
  std::string storeTo;
};

void Report(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void Step(const std::string& name) {
  Report("step " + name);
}

// One line: a message holds no line breaks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

int Fail(const std::string& message) {
  Report("fail " + OneLine(message));
  return 1;
}

OUString FromUtf8(const std::string& text) {
  return OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string ToUtf8(const OUString& text) {
  const OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
  return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

// A file URL with every character that needs it escaped (spaces, Japanese).
OUString FileUrl(const std::string& path) {
  OUString url;
  if (osl::FileBase::getFileURLFromSystemPath(FromUtf8(path), url) != osl::FileBase::E_None) {
    throw std::runtime_error("not a usable path: " + path);
  }
  return url;
}

// Points to 1/100 mm, rounded: 10 pt = 353.
sal_Int32 Hundredths(double points) {
  return static_cast<sal_Int32>(points * 2540.0 / 72.0 + 0.5);
}

css::beans::PropertyValue Property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue property;
  property.Name = OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

// A number of points as the station writes it, with a decimal point; 0 when
// it is none.
double Points(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--headless") {
      options.headless = true;
      continue;
    }
    if (i + 1 >= argc) {
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--template") {
      options.templatePath = value;
    } else if (name == "--picture") {
      options.picturePath = value;
    } else if (name == "--left") {
      options.left = Points(value);
    } else if (name == "--top") {
      options.top = Points(value);
    } else if (name == "--width") {
      options.width = Points(value);
    } else if (name == "--height") {
      options.height = Points(value);
    } else if (name == "--pipe") {
      options.pipeName = value;
    } else if (name == "--profile") {
      options.profileDir = value;
    } else if (name == "--store-to") {
      options.storeTo = value;
    } else {
      return false;
    }
  }
  return !options.templatePath.empty() && !options.picturePath.empty() && options.width > 0 &&
         options.height > 0 && !options.pipeName.empty();
}

// Starts soffice listening on the pipe, in a process group of its own, with
// its input and output going nowhere. Its pid, or -1.
pid_t StartOffice(const Options& options) {
  const std::string program = std::string(kOfficeProgram) + "/soffice";
  std::vector<std::string> args = {program, "--nologo", "--norestore", "--nodefault",
                                   "--accept=pipe,name=" + options.pipeName + ";urp;"};
  if (options.headless) {
    args.push_back("--headless");
    args.push_back("--invisible");
  }
  if (!options.profileDir.empty()) {
    args.push_back("-env:UserInstallation=" + ToUtf8(FileUrl(options.profileDir)));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

Reference<css::uno::XComponentContext> Connect(
    const Reference<css::bridge::XUnoUrlResolver>& resolver, const Options& options) {
  const OUString url =
      "uno:pipe,name=" + FromUtf8(options.pipeName) + ";urp;StarOffice.ComponentContext";
  try {
    return Reference<css::uno::XComponentContext>(resolver->resolve(url), UNO_QUERY_THROW);
  } catch (const css::connection::NoConnectException&) {
    // Nobody listens yet: start one below.
  }
  Step("start");
  const pid_t office = StartOffice(options);
  if (office < 0) {
    throw std::runtime_error("soffice could not be started");
  }
  Report("office " + std::to_string(office));
  Step("connect");
  // The station kills this program when the connection takes too long.
  for (;;) {
    try {
      return Reference<css::uno::XComponentContext>(resolver->resolve(url), UNO_QUERY_THROW);
    } catch (const css::connection::NoConnectException&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

Reference<css::sheet::XSpreadsheet> ActiveSheet(const Reference<css::lang::XComponent>& document) {
  Reference<css::sheet::XSpreadsheetDocument> spreadsheet(document, UNO_QUERY);
  if (!spreadsheet.is()) {
    throw std::runtime_error("the template is not a spreadsheet");
  }
  Reference<css::frame::XModel> model(document, UNO_QUERY);
  if (model.is()) {
    Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    if (view.is()) {
      return view->getActiveSheet();
    }
  }
  // No view (an invisible office): the first sheet is the active one.
  Reference<css::container::XIndexAccess> sheets(spreadsheet->getSheets(), UNO_QUERY_THROW);
  if (sheets->getCount() < 1) {
    throw std::runtime_error("the template has no sheet");
  }
  return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

void BringToFront(const Reference<css::lang::XComponent>& document) {
  Reference<css::frame::XModel> model(document, UNO_QUERY);
  if (!model.is() || !model->getCurrentController().is()) {
    return;
  }
  Reference<css::frame::XFrame> frame = model->getCurrentController()->getFrame();
  if (!frame.is()) {
    return;
  }
  Reference<css::awt::XWindow> window = frame->getContainerWindow();
  if (window.is()) {
    window->setVisible(true);
  }
  Reference<css::awt::XTopWindow> top(window, UNO_QUERY);
  if (top.is()) {
    top->toFront();
  }
}

int Run(const Options& options) {
  Step("connect");
  Reference<css::uno::XComponentContext> local = cppu::defaultBootstrap_InitialComponentContext();
  Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
  Reference<css::uno::XComponentContext> remote = Connect(resolver, options);
  Reference<css::frame::XDesktop2> desktop = css::frame::Desktop::create(remote);

  Step("open");
  const css::beans::PropertyValue loadProperties[] = {
      Property("AsTemplate", css::uno::Any(true)),
      Property("Hidden", css::uno::Any(options.headless))};
  Reference<css::lang::XComponent> document = desktop->loadComponentFromURL(
      FileUrl(options.templatePath), "_blank", 0,
      css::uno::Sequence<css::beans::PropertyValue>(loadProperties, 2));
  if (!document.is()) {
    throw std::runtime_error("the template could not be opened");
  }

  Step("sheet");
  Reference<css::sheet::XSpreadsheet> sheet = ActiveSheet(document);
  // Each sheet has its draw page, at the sheet's own index.
  const sal_Int16 sheetIndex =
      Reference<css::sheet::XCellRangeAddressable>(sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
  Reference<css::drawing::XDrawPage> page(
      Reference<css::drawing::XDrawPagesSupplier>(document, UNO_QUERY_THROW)
          ->getDrawPages()
          ->getByIndex(sheetIndex),
      UNO_QUERY_THROW);

  Step("picture");
  Reference<css::graphic::XGraphicProvider> provider =
      css::graphic::GraphicProvider::create(remote);
  const css::beans::PropertyValue graphicProperties[] = {
      Property("URL", css::uno::Any(FileUrl(options.picturePath)))};
  Reference<css::graphic::XGraphic> graphic =
      provider->queryGraphic(css::uno::Sequence<css::beans::PropertyValue>(graphicProperties, 1));
  if (!graphic.is()) {
    throw std::runtime_error("the picture could not be read");
  }

  Step("insert");
  Reference<css::lang::XMultiServiceFactory> factory(document, UNO_QUERY_THROW);
  Reference<css::drawing::XShape> shape(
      factory->createInstance("com.sun.star.drawing.GraphicObjectShape"), UNO_QUERY_THROW);
  // The graphic itself, not its URL: the picture is kept in the document.
  Reference<css::beans::XPropertySet>(shape, UNO_QUERY_THROW)
      ->setPropertyValue("Graphic", css::uno::Any(graphic));
  page->add(shape);
  shape->setPosition(css::awt::Point(Hundredths(options.left), Hundredths(options.top)));
  shape->setSize(css::awt::Size(Hundredths(options.width), Hundredths(options.height)));

  if (!options.storeTo.empty()) {
    Step("store");
    Reference<css::frame::XStorable> storable(document, UNO_QUERY_THROW);
    const css::beans::PropertyValue storeProperties[] = {
        Property("FilterName", css::uno::Any(OUString("Calc MS Excel 2007 XML")))};
    storable->storeToURL(FileUrl(options.storeTo),
                         css::uno::Sequence<css::beans::PropertyValue>(storeProperties, 1));
    Reference<css::util::XCloseable> closeable(document, UNO_QUERY);
    if (closeable.is()) {
      closeable->close(true);
    }
  } else {
    BringToFront(document);
  }
  Report("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: tovira2-calc --template FILE --picture FILE --width PT --height PT "
                 "--pipe NAME [--left PT] [--top PT] [--headless] [--profile DIR] "
                 "[--store-to FILE]\n");
    return 2;
  }
  // Without this the component context cannot find LibreOffice's types and
  // the bootstrap crashes.
  const std::string bootstrap =
      std::string("vnd.sun.star.pathname:") + kOfficeProgram + "/fundamentalrc";
  setenv("URE_BOOTSTRAP", bootstrap.c_str(), 1);
  try {
    return Run(options);
  } catch (const css::uno::Exception& error) {
    return Fail(ToUtf8(error.Message));
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
