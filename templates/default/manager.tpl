||set||title||Site administration||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Site administration</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
||ifdef||nmatches||
<dl class="sent" id="results">
<dt>Settings files visited</dt><dd>||nmatches||</dd>
<dt>Users at the last edit of all</dt><dd>||nusers||</dd>
<dt>Lines changed</dt><dd>||nmodified||</dd>
<dt>Lines added</dt><dd>||nadded||</dd>
<dt>Messages served</dt><dd>||msgs_served||</dd>
<dt>Disk use</dt><dd>||msgs_diskuse||</dd>
</dl>
||endif||
||ifdef||last_purge||
<p>Last purge: ||last_purge||</p>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="cmd" value="domanager">
<input type="hidden" name="tcode" value="||tcode||">
<label>Administrator password
<input type="password" name="pass" value="" autocomplete="current-password">
</label>
<fieldset>
<legend>Change one setting of many users</legend>
<label>Users (wildcard)
<input type="text" name="uwild" value="||uwild||">
</label>
<label>Setting name
<input type="text" name="uset" value="||uset||">
</label>
<label>New value (empty removes the setting)
<input type="text" name="uval" value="||uval||">
</label>
<label class="check"><input type="checkbox" name="uadd" value="on" ||uadd||> Add the setting where it is missing</label>
<label class="check"><input type="checkbox" name="ub_only" value="on" ||ub_only||> Only where it is empty or missing</label>
</fieldset>
<fieldset>
<legend>Purge</legend>
<label class="check"><input type="checkbox" name="upurge" value="on" ||upurge||> Purge idle users' cached mail</label>
<label>Remove accounts unused for more days than
<input type="number" name="ukill_days" value="||ukill_days||" min="0">
</label>
</fieldset>
<div class="buttons">
<button type="submit" name="mcmd" value="run">Run</button>
</div>
<fieldset>
<legend>Delete accounts</legend>
<label>Users (wildcard, or @ and a list file)
<input type="text" name="dwild" value="">
</label>
</fieldset>
<div class="buttons">
<button type="submit" name="mcmd" value="delete accounts" class="second">Delete accounts</button>
</div>
</form>
<p><a href="||action||">Back to the login</a></p>
</main>
||include||foot.inc||
