"""Every kind of failure is its own exception class; none crashes the interpreter."""
import errno
import os

import pytest

import zeb_package as zp


def test_truncated_and_garbage_bytes_are_capnp_errors():
    data = zp.Application.sample().write()
    for bad in (data[:20], data[:-8], b"\xff" * 64, b""):
        with pytest.raises(zp.CapnpError) as caught:
            zp.Application.read(bad)
        assert isinstance(caught.value, zp.PackageError)
    with pytest.raises(zp.CapnpError):
        zp.ApplicationView.open(data[:-8])
    for call in (lambda: zp.Application.read(42), lambda: zp.ApplicationView.open(None),
                 lambda: zp.Segment(data=5), lambda: zp.Application.sample().tile_image(-1)):
        with pytest.raises(TypeError):
            call()


def test_missing_files_are_io_errors_and_os_errors(tmp_path):
    missing = tmp_path / "missing.zpkg"
    for call in (lambda: zp.Application.read_file(missing), lambda: zp.ProfileReport.read(str(missing)),
                 lambda: zp.ApplicationView.open(missing)):
        with pytest.raises(zp.IoError) as caught:
            call()
        assert isinstance(caught.value, OSError) and isinstance(caught.value, zp.PackageError)
        assert caught.value.errno == errno.ENOENT
        assert caught.value.filename == str(missing)
    with pytest.raises(zp.IoError):
        zp.Application.sample().write_file(tmp_path / "no-such-dir" / "x.zpkg")


def test_text_that_is_not_utf8_is_a_utf8_error():
    app = zp.Application.sample()
    app.compiler_version = "zz-utf8-probe"
    data = app.write()
    assert data.count(b"probe") == 1
    with pytest.raises(zp.Utf8Error) as caught:
        zp.Application.read(data.replace(b"probe", b"pr\xffbe"))
    assert caught.value.valid_up_to == len("zz-utf8-pr")
    assert caught.value.error_len == 1


def test_an_unknown_step_kind_is_a_schema_enum_error():
    step = zp.ProfileStep(local_index=0x5A5A5A5A, phase=0x5B5B5B5B, epoch=0x5C5C5C5C, kind=zp.ProfileStepKind.Idle)
    data = zp.ProfileReport(tiles=[zp.TileProfile(samples=[zp.CycleSample(step=step)])]).write()
    kind = b"\x5c\x5c\x5c\x5c\x03\x00"
    assert data.count(kind) == 1
    with pytest.raises(zp.SchemaEnumError) as caught:
        zp.ProfileReport.read(data.replace(kind, b"\x5c\x5c\x5c\x5c\x07\x00"))
    assert caught.value.value == 7


def test_broken_rules_are_invalid_errors():
    app = zp.Application.sample()
    app.tiles.append(zp.TileImage(physical_tile=app.tiles[0].physical_tile))
    with pytest.raises(zp.InvalidError) as caught:
        app.validate()
    assert "duplicate" in caught.value.message
    assert str(caught.value) == caught.value.message

    call = zp.HostCall(name="step")
    zp.validate_host_batch_ends(call, "input", [1, 2], 2)
    with pytest.raises(zp.InvalidError):
        zp.validate_host_batch_ends(call, "input", [2, 1], 2)
    with pytest.raises(zp.InvalidError):
        zp.Application.sample().tile_image(12345)


def test_operating_system_errors_are_the_standard_oserror_subclasses(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        zp.Application.read_file(tmp_path / "missing.zpkg")
    assert isinstance(caught.value, zp.IoError) and isinstance(caught.value, zp.PackageError)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(tmp_path / "missing.zpkg")
    with pytest.raises(IsADirectoryError):
        zp.Application.read_file(tmp_path)
    with pytest.raises(zp.IoError) as full:
        zp.Application.sample().write_file("/dev/full")
    assert full.value.errno == errno.ENOSPC and full.value.filename == "/dev/full"


def test_each_reader_refuses_the_other_kind_by_name(tmp_path):
    package, report = zp.Application.sample().write(), zp.ProfileReport.sample().write()
    assert zp.identify(package) == zp.ContentKind.ApplicationPackage
    assert zp.identify(report) == zp.ContentKind.ProfileReport
    assert zp.identify(b"") == zp.ContentKind.Empty
    assert zp.describe(zp.ContentKind.ProfileReport) == "a profile report"
    path = tmp_path / "app.zpkg"
    path.write_bytes(package)
    assert zp.identify(path) == zp.identify(str(path)) == zp.ContentKind.ApplicationPackage
    for call in (lambda: zp.ProfileReport.read(package), lambda: zp.ProfileReport.read_file(path),
                 lambda: zp.ProfileReportView.open(path)):
        with pytest.raises(zp.InvalidError, match="^an application package, not a profile report$"):
            call()
    for call in (lambda: zp.Application.read(report), lambda: zp.ApplicationView.open(report)):
        with pytest.raises(zp.InvalidError, match="^a profile report, not an application package$"):
            call()


def test_an_empty_input_is_empty_to_every_reader_and_view(tmp_path):
    # The same word as zebpkg's and identify()'s; zebpkg-fleet's error column
    # is str() of what the report views raise.
    path = tmp_path / "empty"
    path.write_bytes(b"")
    calls = [lambda: zp.Application.read(b""), lambda: zp.Application.read_file(path),
             lambda: zp.ApplicationView.open(b""), lambda: zp.ApplicationView.open(path),
             lambda: zp.ProfileReport.read(b""), lambda: zp.ProfileReport.read_file(path),
             lambda: zp.ProfileReportView.open(b""), lambda: zp.ProfileReportView.open(path)]
    for call in calls:
        with pytest.raises(zp.CapnpError) as caught:
            call()
        assert str(caught.value) == zp.describe(zp.ContentKind.Empty) == "empty"
    with pytest.raises(zp.CapnpError, match="^not a profile report$"):  # (a byte: no segment table)
        zp.ProfileReportView.open(b"\0")


def test_an_input_that_is_no_message_is_named_in_zebpkgs_words(tmp_path):
    # (the library's zeb::package::refusal(), which zebpkg says too); a
    # message cut short stays the message layer's to describe.
    path = tmp_path / "input"
    cases = [  # bytes, what a report view says, what a package view says
        (b' {"format": "zebpkg.profile-report", "version": 1}', "JSON text; convert it with `zebpkg profile convert`",
         "JSON text; convert it with `zebpkg convert`"),
        (b'{"traceEvents": [', "a trace (Trace Event JSON), not a profile report",
         "a trace (Trace Event JSON), not an application package"),
        (b"cycles,kernel\n12,gemm\n", "not a profile report", "not a package"),
    ]
    for data, as_report, as_package in cases:
        path.write_bytes(data)
        for source in (data, path):
            for read, said in ((zp.ProfileReportView.open, as_report), (zp.ApplicationView.open, as_package),
                               (zp.ProfileReport.read_file if source is path else zp.ProfileReport.read, as_report),
                               (zp.Application.read_file if source is path else zp.Application.read, as_package)):
                with pytest.raises(zp.CapnpError) as caught:
                    read(source)
                assert str(caught.value) == said, (data, source, read)
    report = zp.ProfileReport.sample().write()
    with pytest.raises(zp.CapnpError, match="^malformed message: message ends prematurely$"):
        zp.ProfileReportView.open(report[:len(report) // 2])


def test_texts_without_utf8_are_utf8_errors_naming_the_field():
    for call in (lambda: zp.ProfileStep(kernel="ok\ud800"), lambda: setattr(zp.ProfileStep(), "operation", "\udcff"),
                 lambda: zp.ProfileMetadata(name="n", value="\udfff!")):
        with pytest.raises(zp.Utf8Error) as caught:
            call()
        assert caught.value.error_len == 1
    with pytest.raises(zp.Utf8Error, match="^kernel: invalid utf-8 sequence of 1 bytes from index 2$") as caught:
        zp.ProfileStep(kernel="ok\ud800")
    assert caught.value.valid_up_to == 2


def test_file_names_are_taken_as_the_os_module_takes_them(tmp_path):
    name = os.fsdecode(b"run-\xff.zprof")  # not UTF-8: its byte kept as a surrogate
    path = tmp_path / name
    zp.ProfileReport.sample().write_file(path)
    assert os.path.exists(os.fsencode(path))
    assert zp.ProfileReport.read_file(path) == zp.ProfileReport.sample()
    assert zp.ProfileReport.read(str(path)) == zp.ProfileReport.sample()
    with zp.ProfileReportView.open(path) as view:
        assert len(view.tiles) == 1
    missing = tmp_path / os.fsdecode(b"gone-\xfe.zprof")
    with pytest.raises(zp.IoError) as caught:
        zp.ProfileReport.read_file(missing)
    assert caught.value.filename == str(missing)
    assert os.fsencode(caught.value.filename).endswith(b"gone-\xfe.zprof")


def test_io_errors_read_as_os_errors_do():
    missing = "/nonexistent/zebpkg-test"
    with pytest.raises(zp.IoError) as caught:
        zp.ProfileReport.read_file(missing)
    assert str(caught.value) == f"[Errno {errno.ENOENT}] {os.strerror(errno.ENOENT)}: '{missing}'"
    ours = zp.IoError(None, "changed while being read", "run.zprof")
    assert str(ours) == "changed while being read: 'run.zprof'"
    assert "Errno" not in str(zp.IoError(None, "changed while being read"))
