// Asyncify wraps every export of the module to keep the stack of the exports that JavaScript
// has entered; a sleep needs only the outermost of them (the run's). A call made inside it that
// is not coming back from a sleep (the exceptions' emulation calls stackSave and dynCall_*
// around each call that may throw to a catch) skips that book-keeping: 5-8 % of a run in V8
// while every port access of the emulated PC went through the emulation, within the noise of
// the machine now that only the machine's runProgram catches (src/web/CMakeLists.txt).
(function () {
  var instrument = Asyncify.instrumentWasmExports;
  Asyncify.instrumentWasmExports = function (exports) {
    var wrapped = instrument(exports);
    var lighter = {};
    Object.keys(wrapped).forEach(function (name) {
      var original = exports[name];
      var full = wrapped[name];
      lighter[name] = typeof original !== "function" ? full : function () {
        if (Asyncify.exportCallStack.length !== 0 && Asyncify.state === Asyncify.State.Normal)
          return original.apply(null, arguments);
        return full.apply(null, arguments);
      };
    });
    return lighter;
  };
})();
