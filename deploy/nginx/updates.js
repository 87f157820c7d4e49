// Maps the updater's requests onto the release tree that publish writes:
//   getVersionFile.htm?version=V[&client=qrn]   ->  /V/list.xml, /V/list-qrn.xml
//   getVersionSign.htm?version=V[&client=qrn]   ->  /V/list.xml.sig, /V/list-qrn.xml.sig
//   getVersionStream.htm?path=P&version=V       ->  /V/P, P being files/... or bats/...
// (nginx's gzip_static then sends "<file>.gz" where publish wrote one.)
// Each function returns a path below the tree's root, or "403" for a request that
// tries to leave it, or "404" for one that names nothing publish writes.

const versionPattern = /^[0-9A-Za-z][0-9A-Za-z._-]{0,63}$/;

function argument(r, name) {
    const value = r.variables['arg_' + name];
    return value === undefined ? '' : value;
}

function checkedVersion(r) {
    const version = argument(r, 'version');
    if (version === '')
        return '404';
    if (!versionPattern.test(version) || version.indexOf('..') >= 0)
        return '403';
    return version;
}

function listPath(r) {
    const version = checkedVersion(r);
    if (version === '403' || version === '404')
        return version;
    const client = argument(r, 'client');
    if (client === '')
        return '/' + version + '/list.xml';
    if (client === 'qrn')
        return '/' + version + '/list-qrn.xml';
    return '404';
}

// The list's detached signature; only updaters that check signatures ask for it.
function signPath(r) {
    const list = listPath(r);
    return list === '403' || list === '404' ? list : list + '.sig';
}

function streamPath(r) {
    const version = checkedVersion(r);
    if (version === '403' || version === '404')
        return version;
    let path;
    try {
        // The updater sends names as QUrl leaves them: non-ASCII and blanks
        // percent-encoded, "+" as it is.
        path = decodeURIComponent(argument(r, 'path'));
    } catch (e) {
        return '403';
    }
    if (path === '')
        return '404';
    // Absolute paths, Windows separators and drives, and control characters never
    // name a file of the tree.
    if (path.charAt(0) === '/' || /[\\:\x00-\x1f\x7f]/.test(path))
        return '403';
    // The updater joins folder and name with extra slashes ("files//sub/dir//a.dll").
    const parts = path.split('/').filter(function (part) { return part.length > 0; });
    for (let i = 0; i < parts.length; i++) {
        if (parts[i] === '.' || parts[i] === '..')
            return '403';
    }
    if (parts[0] !== 'files' && parts[0] !== 'bats')
        return '403';
    if (parts.length < 2 || (parts[0] === 'bats' && parts.length !== 2))
        return '404';
    return '/' + version + '/' + parts.join('/');
}

export default { listPath, signPath, streamPath };
